/* Zorvik camera SDK (libquilmar.so): the public C interface. */
#ifndef QUILMAR_H
#define QUILMAR_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t of the UTF-16 texts */
#endif

#if defined(__GNUC__)
#define QUILMAR_EXPORT __attribute__((visibility("default")))
#else
#define QUILMAR_EXPORT
#endif

/* Calling convention of every exported function; the platform default here. */
#define QUILMAR_CALL

#ifdef __cplusplus
#define QUILMAR_EXTERN_C extern "C"
#else
#define QUILMAR_EXTERN_C
#endif

/* Declares an exported function: QUILMAR_API(void) Quilmar_Name(args); */
#define QUILMAR_API(ret) QUILMAR_EXTERN_C QUILMAR_EXPORT ret QUILMAR_CALL

/* Result codes are Windows-style HRESULTs (the same type as the platform base's). */
typedef int32_t HRESULT;

/* The SDK's structs are packed little-endian records with fixed sizes. */
#define QUILMAR_PACKED __attribute__((packed))
#ifdef __cplusplus
#define QUILMAR_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#else
#define QUILMAR_ASSERT_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#endif

/* FOURCC of four characters in memory order, read as a little-endian 32-bit value. */
#define QUILMAR_FOURCC(a, b, c, d) \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))

/* ---- records -------------------------------------------------------------------------------------- */
typedef struct QuilmarGUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} QuilmarGUID;
QUILMAR_ASSERT_SIZE(QuilmarGUID, 16);

/* Pixel rectangle: left, top, right, bottom (right and bottom exclusive). */
typedef struct QuilmarRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QuilmarRect;
QUILMAR_ASSERT_SIZE(QuilmarRect, 16);

typedef struct QuilmarResolution {
  uint32_t width;
  uint32_t height;
} QuilmarResolution;

/* Model description (176 bytes). */
typedef struct QuilmarModelInfoV2 {
  const char16_t* name;        /* display name */
  uint64_t flag;               /* capability flags, QUILMAR_FLAG_* */
  uint32_t maxspeed;           /* maximum speed value */
  uint32_t preview;            /* number of preview resolutions */
  uint32_t still;              /* number of still resolutions */
  uint32_t maxfanspeed;        /* 0 = no fan */
  uint32_t ioctrol;            /* number of IO control lines */
  float xpixsz;                /* pixel size in micrometres */
  float ypixsz;
  QuilmarResolution res[16];   /* largest first; preview and still sizes are the first entries */
  uint32_t reserved;
} QuilmarModelInfoV2;
QUILMAR_ASSERT_SIZE(QuilmarModelInfoV2, 176);

/* Older model description (152 bytes), from Quilmar_Enum. */
typedef struct QuilmarModelInfoV1 {
  const char16_t* name;
  uint32_t flag;               /* low 32 bits of the capability flags */
  uint32_t maxspeed;
  uint32_t preview;
  uint32_t still;
  QuilmarResolution res[16];
} QuilmarModelInfoV1;
QUILMAR_ASSERT_SIZE(QuilmarModelInfoV1, 152);

/* One enumerated camera (264 bytes); callers pass arrays of QUILMAR_MAX entries. */
#define QUILMAR_MAX 16
typedef struct QuilmarDeviceV2 {
  char16_t displayname[64];
  char16_t id[64];             /* what Quilmar_Open takes */
  const QuilmarModelInfoV2* model;
} QuilmarDeviceV2;
QUILMAR_ASSERT_SIZE(QuilmarDeviceV2, 264);

typedef struct QuilmarDevice {
  char16_t displayname[64];
  char16_t id[64];
  const QuilmarModelInfoV1* model;
} QuilmarDevice;
QUILMAR_ASSERT_SIZE(QuilmarDevice, 264);

/* Frame information of the V2 delivery forms (24 bytes). */
typedef struct QuilmarFrameInfoV2 {
  uint32_t width;
  uint32_t height;
  uint32_t flag;               /* QUILMAR_FRAMEINFO_FLAG_* */
  uint32_t seq;                /* sequence number */
  uint64_t timestamp;          /* microseconds */
} QuilmarFrameInfoV2;
QUILMAR_ASSERT_SIZE(QuilmarFrameInfoV2, 24);
#define QUILMAR_FRAMEINFO_FLAG_SEQ       0x01
#define QUILMAR_FRAMEINFO_FLAG_TIMESTAMP 0x02

/* Bitmap header handed to the first push form (40 bytes; biCompression holds the FOURCC in raw mode). */
typedef struct QuilmarBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} QuilmarBitmapInfoHeader;
QUILMAR_ASSERT_SIZE(QuilmarBitmapInfoHeader, 40);

/* Autofocus parameters: seven signed values filled by the model. */
typedef struct QuilmarAfParam {
  int32_t imax;
  int32_t imin;
  int32_t idef;
  int32_t imaxabs;
  int32_t iminabs;
  int32_t zoneh;
  int32_t zonev;
} QuilmarAfParam;
QUILMAR_ASSERT_SIZE(QuilmarAfParam, 28);

/* Record of the pull queues (40 bytes), for the zero-copy operations of the camera interface. */
typedef struct QuilmarFrameRecord {
  void* buffer;                /* image; owned by the library */
  QuilmarFrameInfoV2 info;
  uint8_t pixelFormat;
  uint8_t spareBuffer;         /* 1: the buffer belongs to the still buffers */
  uint8_t reserved[6];
} QuilmarFrameRecord;
QUILMAR_ASSERT_SIZE(QuilmarFrameRecord, 40);

/* ---- capability flags of QuilmarModelInfoV2.flag ---------------------------------------------------- */
#define QUILMAR_FLAG_CMOS          0x00000001ULL  /* light-frequency control */
#define QUILMAR_FLAG_CCD_PROGRESSIVE 0x00000002ULL
#define QUILMAR_FLAG_CCD_INTERLACED  0x00000004ULL
#define QUILMAR_FLAG_ROI_HARDWARE  0x00000008ULL
#define QUILMAR_FLAG_MONO          0x00000010ULL
#define QUILMAR_FLAG_BINSKIP_SUPPORTED 0x00000020ULL
#define QUILMAR_FLAG_USB30         0x00000040ULL
#define QUILMAR_FLAG_TEC           0x00000080ULL
#define QUILMAR_FLAG_USB30_OVER_USB20 0x00000100ULL
#define QUILMAR_FLAG_ST4           0x00000200ULL
#define QUILMAR_FLAG_GETTEMPERATURE 0x00000400ULL
#define QUILMAR_FLAG_RAW10         0x00001000ULL
#define QUILMAR_FLAG_RAW12         0x00002000ULL
#define QUILMAR_FLAG_RAW14         0x00004000ULL
#define QUILMAR_FLAG_RAW16         0x00008000ULL
#define QUILMAR_FLAG_FAN           0x00010000ULL
#define QUILMAR_FLAG_TEC_ONOFF     0x00020000ULL
#define QUILMAR_FLAG_ISP           0x00040000ULL
#define QUILMAR_FLAG_TRIGGER_SOFTWARE 0x00080000ULL
#define QUILMAR_FLAG_TRIGGER_EXTERNAL 0x00100000ULL
#define QUILMAR_FLAG_TRIGGER_SINGLE 0x00200000ULL
#define QUILMAR_FLAG_BLACKLEVEL    0x00400000ULL
#define QUILMAR_FLAG_AUTO_FOCUS_AUX 0x00800000ULL
#define QUILMAR_FLAG_FRAMEBUFFER   0x01000000ULL
#define QUILMAR_FLAG_DDR           0x02000000ULL
#define QUILMAR_FLAG_CG            0x04000000ULL
#define QUILMAR_FLAG_YUV411        0x08000000ULL
#define QUILMAR_FLAG_YUV422        0x10000000ULL
#define QUILMAR_FLAG_PACKED24      0x20000000ULL
#define QUILMAR_FLAG_RGB888        0x40000000ULL
#define QUILMAR_FLAG_RAW8          0x80000000ULL
#define QUILMAR_FLAG_MOSAIC8       0x100000000ULL
#define QUILMAR_FLAG_MOSAIC12      0x200000000ULL
#define QUILMAR_FLAG_YUV422B       0x400000000ULL
#define QUILMAR_FLAG_CGHDR         0x800000000ULL
#define QUILMAR_FLAG_GLOBALSHUTTER 0x1000000000ULL
#define QUILMAR_FLAG_FOCUSMOTOR    0x2000000000ULL
#define QUILMAR_FLAG_PRECISE_FRAMERATE 0x4000000000ULL
#define QUILMAR_FLAG_HEAT          0x8000000000ULL
#define QUILMAR_FLAG_LOW_NOISE     0x10000000000ULL
#define QUILMAR_FLAG_LEVELRANGE_HARDWARE 0x20000000000ULL

/* ---- event codes handed to event callbacks and window messages -------------------------------------- */
#define QUILMAR_EVENT_EXPOSURE       0x0001 /* auto exposure changed exposure time or gain */
#define QUILMAR_EVENT_TEMPTINT       0x0002 /* one-push white balance (temperature/tint) done */
#define QUILMAR_EVENT_CHROME         0x0003 /* colour/grey mode changed */
#define QUILMAR_EVENT_IMAGE          0x0004 /* video frame ready */
#define QUILMAR_EVENT_STILLIMAGE     0x0005 /* still ready */
#define QUILMAR_EVENT_WBGAIN         0x0006 /* one-push white balance (RGB) done */
#define QUILMAR_EVENT_BLACK          0x0008 /* one-push black balance done */
#define QUILMAR_EVENT_FFC            0x0009 /* flat-field correction changed */
#define QUILMAR_EVENT_DFC            0x000a /* dark-field correction changed */
#define QUILMAR_EVENT_ROI            0x000b /* region of interest written */
#define QUILMAR_EVENT_LEVELRANGE     0x000c /* camera level range changed */
#define QUILMAR_EVENT_ERROR          0x0080 /* stream error */
#define QUILMAR_EVENT_DISCONNECTED   0x0081 /* camera removed */
#define QUILMAR_EVENT_NOFRAMETIMEOUT 0x0082 /* no frame within the time-out */
#define QUILMAR_EVENT_AFFEEDBACK     0x0084 /* focus position changed */
#define QUILMAR_EVENT_NOPACKETTIMEOUT 0x0085 /* no packet within the time-out (trigger mode) */
#define QUILMAR_EVENT_FACTORY        0x8001 /* factory defaults restored */

/* ---- options of put_Option / get_Option ------------------------------------------------------------ */
#define QUILMAR_OPTION_NOFRAME_TIMEOUT       1  /* grabber's no-frame timeout: 0 off, nonzero on */
#define QUILMAR_OPTION_THREAD_PRIORITY       2  /* grabber and fill-buffer threads: 0 normal, 1 above, 2 highest */
#define QUILMAR_OPTION_PROCESSMODE           3  /* as put_ProcessMode */
#define QUILMAR_OPTION_RAW                   4  /* raw output on or off */
#define QUILMAR_OPTION_HISTOGRAM             5  /* histogram kind of GetHistogram: nonzero kind 3, 0 kind 1 */
#define QUILMAR_OPTION_BITDEPTH              6  /* 0 8-bit raw transfer, nonzero the model's deep raw format */
#define QUILMAR_OPTION_FAN                   7  /* fan speed */
#define QUILMAR_OPTION_TEC                   8  /* TEC switch */
#define QUILMAR_OPTION_RAW_LUT               9  /* raw look-up switch of the process flag */
#define QUILMAR_OPTION_CURVE                10  /* tone curve: 0 none, 1 polynomial, 2 logarithmic */
#define QUILMAR_OPTION_TRIGGER              11  /* 0 video, 1 software, 2 external, 3 external by the sequencer */
#define QUILMAR_OPTION_RGB                  12  /* output: 0 RGB24, 1 RGB48, 2 RGB32, 3 grey 8, 4 grey 16 */
#define QUILMAR_OPTION_COLORMATRIX          13  /* colour matrix switch */
#define QUILMAR_OPTION_INIT_WBGAIN          14  /* initial white-balance gain switch */
#define QUILMAR_OPTION_TECTARGET            15  /* TEC target, tenths of a degree */
#define QUILMAR_OPTION_AUTOEXP_POLICY       16  /* auto-exposure policy 0..3 */
#define QUILMAR_OPTION_FRAMERATE            17  /* frame-rate limit 0..63 per second, 0 none */
#define QUILMAR_OPTION_DEMOSAIC             18  /* demosaic method 0..3 of video and stills */
#define QUILMAR_OPTION_DEMOSAIC_VIDEO       19  /* demosaic method of video only */
#define QUILMAR_OPTION_DEMOSAIC_STILL       20  /* demosaic method of stills only */
#define QUILMAR_OPTION_BLACKLEVEL           21  /* black level in units of the current output depth */
#define QUILMAR_OPTION_BANDS                22  /* worker bands of the pipeline */
#define QUILMAR_OPTION_BINNING              23  /* 1..8 summing, 0x81..0x88 averaging */
#define QUILMAR_OPTION_ROTATE               24  /* 0, 90, 180, 270 degrees */
#define QUILMAR_OPTION_CG                   25  /* conversion gain 0..1, 0..2 with QUILMAR_FLAG_CGHDR */
#define QUILMAR_OPTION_PIXEL_FORMAT         26  /* pixel format 0..11 */
#define QUILMAR_OPTION_FFC                  27  /* flat-field correction */
#define QUILMAR_OPTION_REALTIME             28  /* real-time request of frame-memory cameras: -1, 0, 1 */
#define QUILMAR_OPTION_DFC                  29  /* dark-field correction */
#define QUILMAR_OPTION_SHARPENING           30  /* strength bits 0-15, radius 16-23, threshold 24-31 */
#define QUILMAR_OPTION_FACTORY              31  /* restore factory settings (value 0) */
#define QUILMAR_OPTION_TEC_READING          32  /* a reading of a TEC camera (get only) */
#define QUILMAR_OPTION_TEC_MODEL_VALUE      33  /* a model value of a TEC camera (get only) */
#define QUILMAR_OPTION_DEVICE_RESET         34  /* reset the camera (put only) */
#define QUILMAR_OPTION_UPSIDE_DOWN          35  /* output rows top-down */
#define QUILMAR_OPTION_FOCUS_SETTING1       36  /* autofocus setting (QUILMAR_FLAG_FOCUSMOTOR) */
#define QUILMAR_OPTION_FOCUS_SETTING2       37  /* autofocus setting (QUILMAR_FLAG_FOCUSMOTOR) */
#define QUILMAR_OPTION_FOCUS_AUX_SETTING    38  /* camera setting (QUILMAR_FLAG_AUTO_FOCUS_AUX) */
#define QUILMAR_OPTION_FOCUS_AUX_READING    39  /* camera reading (QUILMAR_FLAG_AUTO_FOCUS_AUX, get only) */
#define QUILMAR_OPTION_IO                   40  /* input-output setting (no model offers it) */
#define QUILMAR_OPTION_AUTOEXP_THRESHOLD    41  /* auto-exposure threshold 2..15 */
#define QUILMAR_OPTION_BYTEORDER            42  /* 1 B, G, R; 0 R, G, B */
#define QUILMAR_OPTION_NOPACKET_TIMEOUT     43  /* no-packet timeout in ms for trigger modes, 0 none */
#define QUILMAR_OPTION_PRECISE_FRAMERATE_MAX 44 /* highest precise frame rate (get only) */
#define QUILMAR_OPTION_PRECISE_FRAMERATE    45  /* precise frame rate */
#define QUILMAR_OPTION_BANDWIDTH            46  /* USB bandwidth percent 1..100 */
#define QUILMAR_OPTION_RELOAD               47  /* reload in trigger mode */
#define QUILMAR_OPTION_CALLBACK_THREAD      48  /* events from a callback thread of their own */
#define QUILMAR_OPTION_FRAME_DEQUE_LENGTH   49  /* pull records 2..1024 */
#define QUILMAR_OPTION_PRECISE_FRAMERATE_MIN 50 /* lowest precise frame rate (get only) */
#define QUILMAR_OPTION_SEQUENCER_ONOFF      51  /* exposure sequencer on or off */
#define QUILMAR_OPTION_SEQUENCER_NUMBER     52  /* sequencer steps 1..255 */
#define QUILMAR_OPTION_DENOISE              53  /* hardware denoise 0..100 */
#define QUILMAR_OPTION_HEAT_MAX             54  /* highest heater level (get only) */
#define QUILMAR_OPTION_HEAT                 55  /* heater level */
#define QUILMAR_OPTION_LOW_NOISE            56  /* sensor low-noise mode */
#define QUILMAR_OPTION_SEQUENCER_EXPOTIME   0x01000000  /* + step 1..254: exposure time of the step */
#define QUILMAR_OPTION_SEQUENCER_EXPOGAIN   0x02000000  /* + step 1..254: analog gain of the step */
#define QUILMAR_OPTION_BLACKLEVEL_RAW       0x80000015  /* black level in the deepest raw units */

/* ---- callbacks ----------------------------------------------------------------------------------- */
typedef void (*PQUILMAR_DATA_CALLBACK)(const void* data, const QuilmarBitmapInfoHeader* header, int32_t bSnap,
                                       void* ctx);
typedef void (*PQUILMAR_DATA_CALLBACK_V2)(const void* data, const QuilmarFrameInfoV2* info, int32_t bSnap,
                                          void* ctx);
/* Extended push form: image, header, snap flag, raw copy and second output of the buffer provider, frame
 * information, pixel format, raw FOURCC, the snap's user value. No export starts it. */
typedef void (*PQUILMAR_DATA_CALLBACK_EX)(const void* data, const QuilmarBitmapInfoHeader* header, int32_t bSnap,
                                          void* rawCopy, void* aux, const QuilmarFrameInfoV2* info,
                                          uint8_t pixelFormat, uint32_t rawFourcc, uint64_t user, void* ctx);
/* Output buffers of the extended form: still 0 for video, 1 for a still; a null *buffer skips the frame. */
typedef void (*PQUILMAR_BUFFER_PROVIDER)(int32_t still, void** buffer, void** rawCopy, void** aux, void* ctx);
typedef void (*PQUILMAR_EVENT_CALLBACK)(uint32_t nEvent, void* ctx);
typedef void (*PQUILMAR_EXPO_CALLBACK)(void* ctx);
typedef void (*PQUILMAR_CHROME_CALLBACK)(void* ctx);
typedef void (*PQUILMAR_TEMPTINT_CALLBACK)(int32_t temp, int32_t tint, void* ctx);
typedef void (*PQUILMAR_WHITEBALANCE_CALLBACK)(const int32_t gain[3], void* ctx);
typedef void (*PQUILMAR_BLACKBALANCE_CALLBACK)(const uint16_t level[3], void* ctx);
/* Histogram counts: grey, red, green, blue. */
/* Normalised histograms of one frame (luma, red, green, blue): each entry a fraction of the pixels. */
typedef void (*PQUILMAR_HISTOGRAM_CALLBACK)(const float luma[256], const float red[256], const float green[256],
                                            const float blue[256], void* ctx);
typedef void (*PQUILMAR_DEMOSAIC_CALLBACK)(uint32_t fourcc, int32_t width, int32_t height, const void* input,
                                           void* output, uint8_t bitDepth, void* ctx);
/* Counts of every processed video frame at the output's own depth: format = bit depth, | 0x8000 for one
   channel; 2^depth counts a channel (red, green, blue blocks for three). Valid during the call only. */
typedef void (*PQUILMAR_FRAME_HISTOGRAM_CALLBACK)(const uint32_t* counts, int32_t format, void* ctx);
/* Raw frame of every frame taken, with its region of interest (or null) and pixel format. */
typedef void (*PQUILMAR_RAW_CALLBACK)(const void* data, const QuilmarRect* region, uint8_t pixelFormat, void* ctx);
typedef void (*PQUILMAR_NOPACKET_CALLBACK)(void* ctx);
typedef void (*PQUILMAR_PROGRESS_CALLBACK)(int32_t percent, void* ctx);

/* Window of pull mode with window messages. The library posts (window, message, wParam = event code,
 * lParam = 0) through the post function the host registers with Quilmar_put_PostMessage; without one,
 * the events of that mode are dropped. The function may be called on any of the library's threads. */
typedef void* QUILMAR_HWND;
typedef int32_t (*PQUILMAR_POST_MESSAGE)(QUILMAR_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* The camera handle: the camera object's IQuilmar interface. */
typedef struct IQuilmar* HQuilmar;

/* ---- camera interfaces (C++) ---------------------------------------------------------------------
 * Every operation keeps its position in the interface table: callers reach them by slot. The classes
 * declare no destructor, so the declaration order is the table order. */
#ifdef __cplusplus
#define QUILMAR_METHOD(ret) virtual ret QUILMAR_CALL

struct IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) QueryInterface(const QuilmarGUID* iid, void** out) = 0;
  QUILMAR_METHOD(uint32_t) AddRef() = 0;
  QUILMAR_METHOD(uint32_t) Release() = 0;
};

struct IQuilmar : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) put_Size(int32_t width, int32_t height) = 0;                       /* 3 */
  QUILMAR_METHOD(HRESULT) get_Size(int32_t* width, int32_t* height) = 0;
  QUILMAR_METHOD(HRESULT) put_eSize(uint32_t index) = 0;
  QUILMAR_METHOD(HRESULT) get_eSize(uint32_t* index) = 0;
  QUILMAR_METHOD(HRESULT) LevelRangeAuto() = 0;
  QUILMAR_METHOD(HRESULT) GetHistogram(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) put_ExpoCallback(PQUILMAR_EXPO_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) get_AutoExpoEnable(int32_t* enable) = 0;                          /* 10 */
  QUILMAR_METHOD(HRESULT) put_AutoExpoEnable(int32_t enable) = 0;
  QUILMAR_METHOD(HRESULT) get_AutoExpoTarget(uint16_t* target) = 0;
  QUILMAR_METHOD(HRESULT) put_AutoExpoTarget(uint16_t target) = 0;
  QUILMAR_METHOD(HRESULT) AwbInit(PQUILMAR_WHITEBALANCE_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) put_AuxRect(const QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) get_AuxRect(QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) put_AuxRectShow(int32_t show) = 0;
  QUILMAR_METHOD(HRESULT) get_AuxRectShow(int32_t* show) = 0;
  QUILMAR_METHOD(HRESULT) put_VignetEnable(int32_t enable) = 0;
  QUILMAR_METHOD(HRESULT) get_VignetEnable(int32_t* enable) = 0;                            /* 20 */
  QUILMAR_METHOD(HRESULT) put_VignetAmount(double amount) = 0;
  QUILMAR_METHOD(HRESULT) get_VignetAmount(double* amount) = 0;
  QUILMAR_METHOD(HRESULT) put_VignetMidPoint(double mid) = 0;
  QUILMAR_METHOD(HRESULT) get_VignetMidPoint(double* mid) = 0;
  QUILMAR_METHOD(HRESULT) put_WhiteBalanceGain(const int32_t gain[3]) = 0;
  QUILMAR_METHOD(HRESULT) get_WhiteBalanceGain(int32_t gain[3]) = 0;
  QUILMAR_METHOD(HRESULT) put_Hue(int32_t hue) = 0;
  QUILMAR_METHOD(HRESULT) get_Hue(int32_t* hue) = 0;
  QUILMAR_METHOD(HRESULT) put_Saturation(int32_t saturation) = 0;
  QUILMAR_METHOD(HRESULT) get_Saturation(int32_t* saturation) = 0;                          /* 30 */
  QUILMAR_METHOD(HRESULT) put_Brightness(int32_t brightness) = 0;
  QUILMAR_METHOD(HRESULT) get_Brightness(int32_t* brightness) = 0;
  QUILMAR_METHOD(HRESULT) get_ExpoTime(uint32_t* us) = 0;
  QUILMAR_METHOD(HRESULT) put_ExpoTime(uint32_t us) = 0;
  QUILMAR_METHOD(HRESULT) get_ExpoAGain(uint16_t* gain) = 0;
  QUILMAR_METHOD(HRESULT) put_ExpoAGain(uint16_t gain) = 0;
  QUILMAR_METHOD(HRESULT) put_LevelRange(const uint16_t low[4], const uint16_t high[4]) = 0;
  QUILMAR_METHOD(HRESULT) get_LevelRange(uint16_t low[4], uint16_t high[4]) = 0;
  QUILMAR_METHOD(HRESULT) get_Contrast(int32_t* contrast) = 0;
  QUILMAR_METHOD(HRESULT) put_Contrast(int32_t contrast) = 0;                               /* 40 */
  QUILMAR_METHOD(HRESULT) get_Gamma(int32_t* gamma) = 0;
  QUILMAR_METHOD(HRESULT) put_Gamma(int32_t gamma) = 0;
  QUILMAR_METHOD(HRESULT) get_Chrome(int32_t* chrome) = 0;
  QUILMAR_METHOD(HRESULT) put_Chrome(int32_t chrome) = 0;
  QUILMAR_METHOD(HRESULT) get_VFlip(int32_t* flip) = 0;
  QUILMAR_METHOD(HRESULT) put_VFlip(int32_t flip) = 0;
  QUILMAR_METHOD(HRESULT) get_HFlip(int32_t* flip) = 0;
  QUILMAR_METHOD(HRESULT) put_HFlip(int32_t flip) = 0;
  QUILMAR_METHOD(HRESULT) put_Speed(uint16_t speed) = 0;
  QUILMAR_METHOD(HRESULT) get_Speed(uint16_t* speed) = 0;                                   /* 50 */
  QUILMAR_METHOD(HRESULT) get_MaxSpeed() = 0;
  QUILMAR_METHOD(HRESULT) put_HZ(int32_t hz) = 0;
  QUILMAR_METHOD(HRESULT) get_HZ(int32_t* hz) = 0;
  QUILMAR_METHOD(HRESULT) put_Mode(int32_t skip) = 0;
  QUILMAR_METHOD(HRESULT) get_Mode(int32_t* skip) = 0;
  QUILMAR_METHOD(HRESULT) put_ChromeCallback(PQUILMAR_CHROME_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) get_ExpTimeRange(uint32_t* min, uint32_t* max, uint32_t* def) = 0;
  QUILMAR_METHOD(HRESULT) get_ExpoAGainRange(uint16_t* min, uint16_t* max, uint16_t* def) = 0;
  QUILMAR_METHOD(HRESULT) get_ResolutionNumber() = 0;
  QUILMAR_METHOD(HRESULT) get_Resolution(uint32_t index, int32_t* width, int32_t* height) = 0; /* 60 */
  QUILMAR_METHOD(HRESULT) put_TempTint(int32_t temp, int32_t tint) = 0;
  QUILMAR_METHOD(HRESULT) get_TempTint(int32_t* temp, int32_t* tint) = 0;
  QUILMAR_METHOD(HRESULT) put_VignetAmountInt(int32_t amount) = 0;
  QUILMAR_METHOD(HRESULT) get_VignetAmountInt(int32_t* amount) = 0;
  QUILMAR_METHOD(HRESULT) put_VignetMidPointInt(int32_t mid) = 0;
  QUILMAR_METHOD(HRESULT) get_VignetMidPointInt(int32_t* mid) = 0;
  QUILMAR_METHOD(HRESULT) put_TempTintInit(PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) put_AWBAuxRect(const QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) get_AWBAuxRect(QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) put_AEAuxRect(const QuilmarRect* rect) = 0;                       /* 70 */
  QUILMAR_METHOD(HRESULT) get_AEAuxRect(QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) get_MonoMode() = 0;
  QUILMAR_METHOD(HRESULT) put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) = 0;
  QUILMAR_METHOD(HRESULT) get_RealExpoTime(uint32_t* us) = 0;
  QUILMAR_METHOD(HRESULT) get_MaxBitDepth() = 0;
  QUILMAR_METHOD(HRESULT) get_BitDepth(int32_t* deep) = 0;
  QUILMAR_METHOD(HRESULT) put_BitDepth(int32_t deep) = 0;
  QUILMAR_METHOD(HRESULT) get_Temperature(int16_t* temperature) = 0;
  QUILMAR_METHOD(HRESULT) put_Temperature(int16_t temperature) = 0;
  QUILMAR_METHOD(HRESULT) put_Roi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) = 0; /* 80 */
  QUILMAR_METHOD(HRESULT) get_Roi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) = 0;
  QUILMAR_METHOD(HRESULT) get_Fan(uint16_t* speed) = 0;
  QUILMAR_METHOD(HRESULT) put_Fan(uint16_t speed) = 0;
  QUILMAR_METHOD(HRESULT) get_Tec(int32_t* on) = 0;
  QUILMAR_METHOD(HRESULT) put_Tec(int32_t on) = 0;
  QUILMAR_METHOD(HRESULT) get_ResolutionRatio(uint32_t index, int32_t* num, int32_t* den) = 0;
  QUILMAR_METHOD(HRESULT) get_TecTarget(int32_t* target) = 0;
  QUILMAR_METHOD(HRESULT) put_TecTarget(int32_t target) = 0;
  QUILMAR_METHOD(HRESULT) get_Field() = 0;
  QUILMAR_METHOD(HRESULT) get_PixelSize(uint32_t index, float* x, float* y) = 0;           /* 90 */
  QUILMAR_METHOD(HRESULT) get_FanMaxSpeed() = 0;
  QUILMAR_METHOD(HRESULT) get_FrameRate(uint32_t* frames, uint32_t* milliseconds, uint32_t* total) = 0;
  QUILMAR_METHOD(HRESULT) put_Option(uint32_t option, int32_t value) = 0;
  QUILMAR_METHOD(HRESULT) get_Option(uint32_t option, int32_t* value) = 0;
  QUILMAR_METHOD(HRESULT) put_Linear(const uint8_t* table8, const uint16_t* table16) = 0;
  QUILMAR_METHOD(HRESULT) put_Curve(const uint8_t* table8, const uint16_t* table16) = 0;
  QUILMAR_METHOD(HRESULT) put_ColorMatrix(const double matrix[9]) = 0;
  QUILMAR_METHOD(HRESULT) put_InitWBGain(const uint16_t gain[3]) = 0;
  QUILMAR_METHOD(HRESULT) put_BlackBalance(const uint16_t level[3]) = 0;
  QUILMAR_METHOD(HRESULT) get_BlackBalance(uint16_t level[3]) = 0;                          /* 100 */
  QUILMAR_METHOD(HRESULT) AbbOnePush(PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) put_ABBAuxRect(const QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) get_ABBAuxRect(QuilmarRect* rect) = 0;
  QUILMAR_METHOD(HRESULT) get_PixelFormat(int32_t* format) = 0;
  QUILMAR_METHOD(HRESULT) put_PixelFormat(int32_t format) = 0;
  QUILMAR_METHOD(HRESULT) FfcOnePush() = 0;
  QUILMAR_METHOD(HRESULT) get_FfcStatus(int32_t* status) = 0;
  QUILMAR_METHOD(HRESULT) put_FfcStatus(int32_t status) = 0;
  QUILMAR_METHOD(HRESULT) IoControl(uint32_t index, uint32_t type, int32_t value, int32_t* out) = 0;
  QUILMAR_METHOD(HRESULT) DfcOnePush() = 0;                                                 /* 110 */
  QUILMAR_METHOD(HRESULT) get_DfcStatus(int32_t* status) = 0;
  QUILMAR_METHOD(HRESULT) put_DfcStatus(int32_t status) = 0;
  QUILMAR_METHOD(HRESULT) put_RealTime(int32_t mode) = 0;
  QUILMAR_METHOD(HRESULT) get_RealTime(int32_t* mode) = 0;
  QUILMAR_METHOD(HRESULT) Flush() = 0;
  QUILMAR_METHOD(HRESULT) put_Negative(int32_t on) = 0;
  QUILMAR_METHOD(HRESULT) get_Negative(int32_t* on) = 0;
  QUILMAR_METHOD(HRESULT) put_LEDState(uint16_t led, uint16_t state, uint16_t period) = 0;
  QUILMAR_METHOD(HRESULT) read_EEPROM(uint32_t addr, uint8_t* buffer, uint32_t size) = 0;
  QUILMAR_METHOD(HRESULT) write_EEPROM(uint32_t addr, const uint8_t* data, uint32_t size) = 0; /* 120 */
  QUILMAR_METHOD(HRESULT) read_UART(uint8_t* buffer, uint32_t size) = 0;
  QUILMAR_METHOD(HRESULT) write_UART(const uint8_t* data, uint32_t size) = 0;
  QUILMAR_METHOD(HRESULT) DfcExport(const char16_t* path) = 0;
  QUILMAR_METHOD(HRESULT) DfcImport(const char16_t* path) = 0;
  QUILMAR_METHOD(HRESULT) FfcExport(const char16_t* path) = 0;
  QUILMAR_METHOD(HRESULT) FfcImport(const char16_t* path) = 0;
  QUILMAR_METHOD(HRESULT) read_Pipe(uint32_t pipe, void* buffer, uint32_t size) = 0;
  QUILMAR_METHOD(HRESULT) write_Pipe(uint32_t pipe, const void* data, uint32_t size) = 0;
  QUILMAR_METHOD(HRESULT) feed_Pipe(uint32_t value) = 0;
  QUILMAR_METHOD(HRESULT) get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) = 0; /* 130 */
  QUILMAR_METHOD(HRESULT) put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) = 0;
  QUILMAR_METHOD(HRESULT) get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) = 0;
  QUILMAR_METHOD(HRESULT) get_AfParam(QuilmarAfParam* param) = 0;
  QUILMAR_METHOD(HRESULT) get_FinalSize(int32_t* width, int32_t* height) = 0;
  QUILMAR_METHOD(HRESULT) put_LevelRangeV2(uint16_t mode, const QuilmarRect* rect, const uint16_t low[4],
                                           const uint16_t high[4]) = 0;
  QUILMAR_METHOD(HRESULT) get_LevelRangeV2(uint16_t* mode, QuilmarRect* rect, uint16_t low[4],
                                           uint16_t high[4]) = 0;
  QUILMAR_METHOD(HRESULT) Start(PQUILMAR_DATA_CALLBACK dataCallbackV1, PQUILMAR_DATA_CALLBACK_V2 dataCallbackV2,
                                PQUILMAR_DATA_CALLBACK_EX dataCallbackEx, PQUILMAR_BUFFER_PROVIDER bufferProvider,
                                void* dataContext, PQUILMAR_EVENT_CALLBACK eventCallback, void* eventContext,
                                QUILMAR_HWND window, uint32_t message, int32_t startHeld) = 0;
  QUILMAR_METHOD(HRESULT) Stop() = 0;
  QUILMAR_METHOD(void) Close() = 0;
  QUILMAR_METHOD(HRESULT) Snap(uint32_t index, uint32_t count, uint32_t user) = 0;          /* 140 */
  QUILMAR_METHOD(HRESULT) Trigger(uint16_t count) = 0;
  QUILMAR_METHOD(HRESULT) Pause(int32_t pause) = 0;
  QUILMAR_METHOD(HRESULT) PullImage(void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) = 0;
  QUILMAR_METHOD(HRESULT) PullStillImage(void* buffer, int32_t bits, int32_t rowPitch,
                                         QuilmarFrameInfoV2* info) = 0;
  QUILMAR_METHOD(HRESULT) WaitImage(void* buffer, uint32_t bufferSize, void* extraEvent) = 0;
  QUILMAR_METHOD(HRESULT) GrabStill(void* buffer, void* reserved, void* stopEvent) = 0;
  QUILMAR_METHOD(HRESULT) PopImage(QuilmarFrameRecord* record) = 0;
  QUILMAR_METHOD(HRESULT) PopStillImage(QuilmarFrameRecord* record) = 0;
  QUILMAR_METHOD(HRESULT) PushBackImage(QuilmarFrameRecord* record) = 0;
  QUILMAR_METHOD(HRESULT) FreeImage(QuilmarFrameRecord* record) = 0;                        /* 150 */
  QUILMAR_METHOD(HRESULT) put_ProcessMode(uint32_t mode) = 0;
  QUILMAR_METHOD(HRESULT) get_ProcessMode(uint32_t* mode) = 0;
  QUILMAR_METHOD(HRESULT) put_RoiMode(int32_t hardware, int32_t xOffset, int32_t yOffset) = 0;
  QUILMAR_METHOD(HRESULT) get_RoiMode(int32_t* hardware, int32_t* xOffset, int32_t* yOffset) = 0;
  QUILMAR_METHOD(HRESULT) get_RawFormat(uint32_t* fourcc, uint32_t* bitsPerPixel) = 0;
  QUILMAR_METHOD(void) get_DefaultColorMatrix(double matrix[9]) = 0;
  QUILMAR_METHOD(void) get_DefaultWBGain(int32_t gain[3]) = 0;
  QUILMAR_METHOD(void) put_RawCallback(PQUILMAR_RAW_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(void) put_DemosaicHook(PQUILMAR_FRAME_HISTOGRAM_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(void) put_Demosaic(PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx) = 0;          /* 160 */
  QUILMAR_METHOD(HRESULT) ST4PlusGuide(uint32_t direction, uint32_t duration) = 0;
  QUILMAR_METHOD(HRESULT) ST4PlusGuideState() = 0;
  QUILMAR_METHOD(void) put_NoFrameRateLimit(int32_t noLimit) = 0;
  QUILMAR_METHOD(HRESULT) get_FrameCounters(uint32_t* lost, uint32_t* grabbed, uint32_t* processed) = 0;
  QUILMAR_METHOD(HRESULT) get_PipelineParam(int32_t* a, int32_t* b, int32_t* c) = 0;
  QUILMAR_METHOD(HRESULT) JtagWrite(const uint8_t* data, uint32_t size, uint16_t value) = 0;
  QUILMAR_METHOD(HRESULT) JtagStatus() = 0;
  QUILMAR_METHOD(HRESULT) JtagControl(uint8_t control) = 0;
  QUILMAR_METHOD(HRESULT) DeviceReset() = 0;
  QUILMAR_METHOD(HRESULT) JtagRead(uint8_t* buffer, uint32_t size, uint16_t value) = 0;     /* 170 */
  QUILMAR_METHOD(HRESULT) JtagSelect(uint8_t selector) = 0;
  QUILMAR_METHOD(HRESULT) VenReq(uint32_t scramble, uint8_t request, uint8_t direction, uint16_t index,
                                 uint16_t value, void* data, uint32_t length, uint32_t* transferred) = 0;
  QUILMAR_METHOD(HRESULT) EnterBootloader() = 0;
  QUILMAR_METHOD(HRESULT) ReloadIo() = 0;
  QUILMAR_METHOD(HRESULT) ProgramDevice(uint32_t action, const void* image, PQUILMAR_PROGRESS_CALLBACK cb,
                                        void* ctx) = 0;                                      /* 175 */
};

struct IQuilmarStillImage : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) put_StillSize(int32_t width, int32_t height) = 0;
  QUILMAR_METHOD(HRESULT) get_StillSize(int32_t* width, int32_t* height) = 0;
  QUILMAR_METHOD(HRESULT) put_StillIndex(uint32_t index) = 0;
  QUILMAR_METHOD(HRESULT) get_StillIndex(uint32_t* index) = 0;
  QUILMAR_METHOD(HRESULT) get_StillResolutionNumber() = 0;
  QUILMAR_METHOD(HRESULT) get_StillResolution(uint32_t index, int32_t* width, int32_t* height) = 0;
};

struct IQuilmarSerialNumber : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) get_SerialNumber(char serial[32]) = 0;
  QUILMAR_METHOD(HRESULT) get_ModelName(char* name) = 0;
};

struct IQuilmarInternal : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) get_InternalValue() = 0;
  QUILMAR_METHOD(HRESULT) get_MaxFrameRate() = 0;
  QUILMAR_METHOD(HRESULT) get_MaxFrameRateOf(uint32_t index) = 0;
  QUILMAR_METHOD(HRESULT) put_PipelineTriple(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx, int32_t kind) = 0;
  QUILMAR_METHOD(HRESULT) put_ModeTime(uint32_t kind, uint32_t us) = 0;
  QUILMAR_METHOD(HRESULT) get_ModeTime(uint32_t kind, uint32_t* us) = 0;
};

struct IQuilmarProcessFlag : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) put_ProcessFlag(uint8_t flag) = 0;
  QUILMAR_METHOD(HRESULT) get_ProcessFlag(int32_t* flag) = 0;
};

struct IQuilmarPreset : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) get_PresetCount() = 0;
  QUILMAR_METHOD(HRESULT) get_PresetListName(char16_t* name) = 0;
  QUILMAR_METHOD(HRESULT) get_Preset(uint32_t index, void* record) = 0;  /* 456-byte preset record */
  QUILMAR_METHOD(HRESULT) SavePreset(const char16_t* name) = 0;
  QUILMAR_METHOD(HRESULT) ApplyPreset(int32_t index) = 0;
  QUILMAR_METHOD(HRESULT) UpdatePreset(uint32_t index) = 0;
  QUILMAR_METHOD(HRESULT) put_Presets(const void* records, uint32_t count) = 0;
};

struct IQuilmarInternalInternal : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) put_NoPacketCallback(PQUILMAR_NOPACKET_CALLBACK cb, void* ctx) = 0;
  QUILMAR_METHOD(HRESULT) EnableFailureAsNoPacket(int32_t code) = 0;
  QUILMAR_METHOD(HRESULT) DisableFailureAsNoPacket(int32_t code) = 0;
  QUILMAR_METHOD(HRESULT) CallDevice4(int32_t a, int32_t b, int32_t c) = 0;
  QUILMAR_METHOD(HRESULT) get_ModelInfo(const QuilmarModelInfoV2** info) = 0;
};

struct IQuilmarVersion : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) get_FwVersion(char version[16]) = 0;
  QUILMAR_METHOD(HRESULT) get_HwVersion(char version[16]) = 0;
  QUILMAR_METHOD(HRESULT) get_ProductionDate(char date[10]) = 0;
  QUILMAR_METHOD(HRESULT) get_FpgaVersion(char* version) = 0;
  QUILMAR_METHOD(HRESULT) get_Revision(uint16_t* revision) = 0;
};

struct IQuilmarST4 : IQuilmarUnknown {
  QUILMAR_METHOD(HRESULT) PlusGuide(uint32_t direction, uint32_t duration) = 0;
  QUILMAR_METHOD(HRESULT) PlusGuideState() = 0;
};

#undef QUILMAR_METHOD
#endif /* __cplusplus */

/* ---- standalone conversion ------------------------------------------------------------------------
 * Converts one raw frame without a camera. fourcc "RGGB", "BGGR", "GRBG" and any other code (as "GBRG")
 * demosaic a Bayer mosaic bilinearly into top-down blue-green-red pixels; "YUY2"/"YUYV" convert packed
 * YUV 4:2:2 (the cameras' chroma-first pairs: Cr, Y0, Cb, Y1) to 24-bit pixels; "YYYY" expands a grey frame. Input: width x height samples,
 * rows packed, one byte each for bitDepth 8 (or less for grey), two bytes each for 9..16. Output:
 * outputBits 24, 32, 48 or 64 per pixel, rows padded to 4 bytes. Unsupported combinations write
 * nothing. */
QUILMAR_API(void) Quilmar_deBayerV2(uint32_t fourcc, int32_t width, int32_t height, const void* input,
                                    void* output, uint8_t bitDepth, uint8_t outputBits);
/* Quilmar_deBayerV2 with 24 output bits per pixel. */
QUILMAR_API(void) Quilmar_deBayer(uint32_t fourcc, int32_t width, int32_t height, const void* input,
                                  void* output, uint8_t bitDepth);

/* ---- interface ids -------------------------------------------------------------------------------- */
#define QUILMAR_IID_IUnknown {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}
#define QUILMAR_IID_IQuilmar {0x66B8EAB5, 0xB594, 0x4141, {0x95, 0xFC, 0x69, 0x1A, 0x81, 0xB4, 0x45, 0xF6}}
#define QUILMAR_IID_IQuilmarStillImage {0xE978EEA0, 0xA0FF, 0x465F, {0xAB, 0x35, 0x65, 0x90, 0x7B, 0x8C, 0x62, 0xAC}}
#define QUILMAR_IID_IQuilmarSerialNumber {0xE12D4B13, 0x333F, 0x4EAE, {0xBC, 0x89, 0x04, 0x46, 0xD1, 0xFC, 0x63, 0x4D}}
#define QUILMAR_IID_IQuilmarInternal {0xF58A8E13, 0x175A, 0x40DB, {0xA2, 0xB2, 0x41, 0xCA, 0x34, 0x07, 0xCB, 0x96}}
#define QUILMAR_IID_IQuilmarProcessFlag {0x2F2322C1, 0xC92E, 0x4F50, {0xB6, 0x27, 0x40, 0x41, 0x2E, 0x45, 0xCB, 0xFE}}
#define QUILMAR_IID_IQuilmarPreset {0x6462E923, 0x5FB3, 0x449B, {0xBA, 0x1B, 0x48, 0xA7, 0x9F, 0xB8, 0x0A, 0x8A}}
#define QUILMAR_IID_IQuilmarInternalInternal {0x05B1FC36, 0xD1AB, 0x4624, {0x9F, 0xEE, 0xD3, 0x6A, 0x47, 0x25, 0x4F, 0xF1}}
#define QUILMAR_IID_IQuilmarVersion {0xFC69B0C7, 0x6140, 0x4FE7, {0xB3, 0x85, 0x47, 0x3E, 0x5E, 0xA8, 0x78, 0x87}}
#define QUILMAR_IID_IQuilmarST4 {0x29867037, 0x78A9, 0x432F, {0xBF, 0x33, 0xA3, 0xCF, 0xE0, 0xD6, 0xC9, 0xB3}}

/* ---- library ------------------------------------------------------------------------------------- */
QUILMAR_API(const char16_t*) Quilmar_Version(void);          /* "47.17524.2020.0729" */
QUILMAR_API(const char16_t*) DllCamName(void);
QUILMAR_API(const char16_t*) DllCompany(void);
QUILMAR_API(HRESULT) DllGetDefAE(int32_t* maxTime, uint16_t* maxGain);
/* Private flag word: bit 8 failure traces, bit 9 call traces. new = value | (old & ~mask). */
QUILMAR_API(HRESULT) DllputPrivateFlag(uint32_t value, uint32_t mask);
QUILMAR_API(uint32_t) DllgetPrivateFlag(void);
/* Focus measure: variance of the intensity over the central fifth of an 8, 24 or 32-bit image. */
QUILMAR_API(double) Quilmar_calc_ClarityFactor(const void* data, int32_t bits, uint32_t width, uint32_t height);
/* One-push white balance of a caller's bottom-up BGR image (24 or 48 bits): 0 changed, 1 unchanged. */
QUILMAR_API(int32_t) DllAwbOnce(void* image, int32_t width, int32_t height, int32_t left, int32_t top,
                                int32_t right, int32_t bottom, int32_t bitDepth);

/* ---- enumeration and opening --------------------------------------------------------------------- */
QUILMAR_API(uint32_t) Quilmar_EnumV2(QuilmarDeviceV2 devices[QUILMAR_MAX]);
QUILMAR_API(uint32_t) DllEnumV2(QuilmarDeviceV2 devices[QUILMAR_MAX]);
QUILMAR_API(uint32_t) Quilmar_EnumWithName(QuilmarDeviceV2 devices[QUILMAR_MAX]);
QUILMAR_API(uint32_t) Quilmar_Enum(QuilmarDevice devices[QUILMAR_MAX]);
/* id from an entry, optionally behind "!", "$", "&" or "@"; null or "" opens the first camera. */
QUILMAR_API(HQuilmar) Quilmar_Open(const char16_t* id);
QUILMAR_API(HQuilmar) DllOpen(const char16_t* id);
QUILMAR_API(HQuilmar) Quilmar_OpenByIndex(uint32_t index);

/* ---- device maintenance without a handle --------------------------------------------------------- */
QUILMAR_API(int32_t) Quilmar_Replug(const char16_t* id);
QUILMAR_API(int32_t) DllReplug(const char16_t* id);
QUILMAR_API(HRESULT) DllDumpStack(const char16_t* id, char16_t** lines);
QUILMAR_API(HRESULT) Quilmar_put_Name(const char16_t* id, const char* name);
QUILMAR_API(HRESULT) DllputName(const char16_t* id, const char* name);
QUILMAR_API(HRESULT) Quilmar_get_Name(const char16_t* id, char name[64]);
QUILMAR_API(HRESULT) DllgetName(const char16_t* id, char name[64]);
QUILMAR_API(int32_t) DllST4Connect(int32_t connect);
QUILMAR_API(HRESULT) DllST4PlusGuide(uint32_t direction, uint32_t duration);
QUILMAR_API(int32_t) DllST4PlusGuideState(void);

/* ---- streaming ----------------------------------------------------------------------------------- */
QUILMAR_API(HRESULT) Quilmar_Start(HQuilmar h, PQUILMAR_DATA_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_StartPushMode(HQuilmar h, PQUILMAR_DATA_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_StartPushModeV2(HQuilmar h, PQUILMAR_DATA_CALLBACK_V2 cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_StartPushModeV3(HQuilmar h, PQUILMAR_DATA_CALLBACK_V2 cb, void* ctx,
                                             PQUILMAR_EVENT_CALLBACK eventCb, void* eventCtx);
QUILMAR_API(HRESULT) Quilmar_StartPullModeWithCallback(HQuilmar h, PQUILMAR_EVENT_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) DllStartPullModeWithCallback(HQuilmar h, PQUILMAR_EVENT_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_StartPullModeWithWndMsg(HQuilmar h, QUILMAR_HWND window, uint32_t message);
/* Process-wide post function of the window-message mode (null removes it). */
QUILMAR_API(void) Quilmar_put_PostMessage(PQUILMAR_POST_MESSAGE post);
QUILMAR_API(HRESULT) Quilmar_Stop(HQuilmar h);
QUILMAR_API(void) Quilmar_Close(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_Snap(HQuilmar h, uint32_t index);
QUILMAR_API(HRESULT) Quilmar_SnapN(HQuilmar h, uint32_t index, uint32_t count);
QUILMAR_API(HRESULT) Quilmar_Trigger(HQuilmar h, uint16_t count);
QUILMAR_API(HRESULT) Quilmar_Pause(HQuilmar h, int32_t pause);
QUILMAR_API(HRESULT) Quilmar_Flush(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_PullImage(HQuilmar h, void* buffer, int32_t bits, uint32_t* width, uint32_t* height);
QUILMAR_API(HRESULT) Quilmar_PullImageWithRowPitch(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                   uint32_t* width, uint32_t* height);
QUILMAR_API(HRESULT) Quilmar_PullImageV2(HQuilmar h, void* buffer, int32_t bits, QuilmarFrameInfoV2* info);
QUILMAR_API(HRESULT) Quilmar_PullImageWithRowPitchV2(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                     QuilmarFrameInfoV2* info);
QUILMAR_API(HRESULT) DllPullImageWithRowPitchV2(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                QuilmarFrameInfoV2* info);
QUILMAR_API(HRESULT) Quilmar_PullStillImage(HQuilmar h, void* buffer, int32_t bits, uint32_t* width,
                                            uint32_t* height);
QUILMAR_API(HRESULT) Quilmar_PullStillImageWithRowPitch(HQuilmar h, void* buffer, int32_t bits, int32_t rowPitch,
                                                        uint32_t* width, uint32_t* height);
QUILMAR_API(HRESULT) Quilmar_PullStillImageV2(HQuilmar h, void* buffer, int32_t bits, QuilmarFrameInfoV2* info);
QUILMAR_API(HRESULT) Quilmar_PullStillImageWithRowPitchV2(HQuilmar h, void* buffer, int32_t bits,
                                                          int32_t rowPitch, QuilmarFrameInfoV2* info);

/* ---- camera operations --------------------------------------------------------------------------- */
QUILMAR_API(HRESULT) Quilmar_put_Size(HQuilmar h, int32_t width, int32_t height);
QUILMAR_API(HRESULT) Quilmar_get_Size(HQuilmar h, int32_t* width, int32_t* height);
QUILMAR_API(HRESULT) Quilmar_put_eSize(HQuilmar h, uint32_t index);
QUILMAR_API(HRESULT) Quilmar_get_eSize(HQuilmar h, uint32_t* index);
QUILMAR_API(HRESULT) Quilmar_get_FinalSize(HQuilmar h, int32_t* width, int32_t* height);
QUILMAR_API(HRESULT) Quilmar_get_ResolutionNumber(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_get_Resolution(HQuilmar h, uint32_t index, int32_t* width, int32_t* height);
QUILMAR_API(HRESULT) Quilmar_get_ResolutionRatio(HQuilmar h, uint32_t index, int32_t* num, int32_t* den);
QUILMAR_API(HRESULT) Quilmar_get_Field(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_get_RawFormat(HQuilmar h, uint32_t* fourcc, uint32_t* bitsPerPixel);
QUILMAR_API(HRESULT) Quilmar_get_StillResolutionNumber(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_get_StillResolution(HQuilmar h, uint32_t index, int32_t* width, int32_t* height);
QUILMAR_API(HRESULT) Quilmar_put_RealTime(HQuilmar h, int32_t mode);
QUILMAR_API(HRESULT) Quilmar_get_RealTime(HQuilmar h, int32_t* mode);
QUILMAR_API(HRESULT) Quilmar_put_ProcessMode(HQuilmar h, uint32_t mode);
QUILMAR_API(HRESULT) Quilmar_get_ProcessMode(HQuilmar h, uint32_t* mode);
QUILMAR_API(HRESULT) Quilmar_put_RoiMode(HQuilmar h, int32_t hardware, int32_t xOffset, int32_t yOffset);
QUILMAR_API(HRESULT) Quilmar_get_RoiMode(HQuilmar h, int32_t* hardware, int32_t* xOffset, int32_t* yOffset);
QUILMAR_API(HRESULT) Quilmar_put_Roi(HQuilmar h, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
QUILMAR_API(HRESULT) Quilmar_get_Roi(HQuilmar h, uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height);
QUILMAR_API(HRESULT) Quilmar_put_Option(HQuilmar h, uint32_t option, int32_t value);
QUILMAR_API(HRESULT) Quilmar_get_Option(HQuilmar h, uint32_t option, int32_t* value);
QUILMAR_API(HRESULT) Quilmar_get_FrameRate(HQuilmar h, uint32_t* frames, uint32_t* milliseconds, uint32_t* total);

QUILMAR_API(HRESULT) Quilmar_get_AutoExpoEnable(HQuilmar h, int32_t* enable);
QUILMAR_API(HRESULT) Quilmar_put_AutoExpoEnable(HQuilmar h, int32_t enable);
QUILMAR_API(HRESULT) Quilmar_get_AutoExpoTarget(HQuilmar h, uint16_t* target);
QUILMAR_API(HRESULT) Quilmar_put_AutoExpoTarget(HQuilmar h, uint16_t target);
QUILMAR_API(HRESULT) Quilmar_put_MaxAutoExpoTimeAGain(HQuilmar h, uint32_t maxTime, uint16_t maxGain);
QUILMAR_API(HRESULT) Quilmar_get_MaxAutoExpoTimeAGain(HQuilmar h, uint32_t* maxTime, uint16_t* maxGain);
QUILMAR_API(HRESULT) Quilmar_put_MinAutoExpoTimeAGain(HQuilmar h, uint32_t minTime, uint16_t minGain);
QUILMAR_API(HRESULT) Quilmar_get_MinAutoExpoTimeAGain(HQuilmar h, uint32_t* minTime, uint16_t* minGain);
QUILMAR_API(HRESULT) Quilmar_get_ExpoTime(HQuilmar h, uint32_t* us);
QUILMAR_API(HRESULT) Quilmar_put_ExpoTime(HQuilmar h, uint32_t us);
QUILMAR_API(HRESULT) Quilmar_get_RealExpoTime(HQuilmar h, uint32_t* us);
QUILMAR_API(HRESULT) Quilmar_get_ExpTimeRange(HQuilmar h, uint32_t* min, uint32_t* max, uint32_t* def);
QUILMAR_API(HRESULT) Quilmar_get_ExpoAGain(HQuilmar h, uint16_t* gain);
QUILMAR_API(HRESULT) Quilmar_put_ExpoAGain(HQuilmar h, uint16_t gain);
QUILMAR_API(HRESULT) Quilmar_get_ExpoAGainRange(HQuilmar h, uint16_t* min, uint16_t* max, uint16_t* def);
QUILMAR_API(HRESULT) Quilmar_put_ExpoCallback(HQuilmar h, PQUILMAR_EXPO_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_put_AEAuxRect(HQuilmar h, const QuilmarRect* rect);
QUILMAR_API(HRESULT) Quilmar_get_AEAuxRect(HQuilmar h, QuilmarRect* rect);

QUILMAR_API(HRESULT) Quilmar_put_TempTint(HQuilmar h, int32_t temp, int32_t tint);
QUILMAR_API(HRESULT) Quilmar_get_TempTint(HQuilmar h, int32_t* temp, int32_t* tint);
QUILMAR_API(HRESULT) Quilmar_put_TempTintInit(HQuilmar h, PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_AwbOnce(HQuilmar h, PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_AwbOnePush(HQuilmar h, PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_AwbInit(HQuilmar h, PQUILMAR_WHITEBALANCE_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_put_WhiteBalanceGain(HQuilmar h, const int32_t gain[3]);
QUILMAR_API(HRESULT) Quilmar_get_WhiteBalanceGain(HQuilmar h, int32_t gain[3]);
QUILMAR_API(HRESULT) Quilmar_put_InitWBGain(HQuilmar h, const uint16_t gain[3]);
QUILMAR_API(HRESULT) Quilmar_put_AWBAuxRect(HQuilmar h, const QuilmarRect* rect);
QUILMAR_API(HRESULT) Quilmar_get_AWBAuxRect(HQuilmar h, QuilmarRect* rect);
QUILMAR_API(HRESULT) Quilmar_AbbOnce(HQuilmar h, PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_AbbOnePush(HQuilmar h, PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_put_BlackBalance(HQuilmar h, const uint16_t level[3]);
QUILMAR_API(HRESULT) Quilmar_get_BlackBalance(HQuilmar h, uint16_t level[3]);
QUILMAR_API(HRESULT) Quilmar_put_ABBAuxRect(HQuilmar h, const QuilmarRect* rect);
QUILMAR_API(HRESULT) Quilmar_get_ABBAuxRect(HQuilmar h, QuilmarRect* rect);

QUILMAR_API(HRESULT) Quilmar_put_Hue(HQuilmar h, int32_t hue);
QUILMAR_API(HRESULT) Quilmar_get_Hue(HQuilmar h, int32_t* hue);
QUILMAR_API(HRESULT) Quilmar_put_Saturation(HQuilmar h, int32_t saturation);
QUILMAR_API(HRESULT) Quilmar_get_Saturation(HQuilmar h, int32_t* saturation);
QUILMAR_API(HRESULT) Quilmar_put_Brightness(HQuilmar h, int32_t brightness);
QUILMAR_API(HRESULT) Quilmar_get_Brightness(HQuilmar h, int32_t* brightness);
QUILMAR_API(HRESULT) Quilmar_get_Contrast(HQuilmar h, int32_t* contrast);
QUILMAR_API(HRESULT) Quilmar_put_Contrast(HQuilmar h, int32_t contrast);
QUILMAR_API(HRESULT) Quilmar_get_Gamma(HQuilmar h, int32_t* gamma);
QUILMAR_API(HRESULT) Quilmar_put_Gamma(HQuilmar h, int32_t gamma);
QUILMAR_API(HRESULT) Quilmar_get_Chrome(HQuilmar h, int32_t* chrome);
QUILMAR_API(HRESULT) Quilmar_put_Chrome(HQuilmar h, int32_t chrome);
QUILMAR_API(HRESULT) Quilmar_put_ChromeCallback(HQuilmar h, PQUILMAR_CHROME_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_get_MonoMode(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_get_VFlip(HQuilmar h, int32_t* flip);
QUILMAR_API(HRESULT) Quilmar_put_VFlip(HQuilmar h, int32_t flip);
QUILMAR_API(HRESULT) Quilmar_get_HFlip(HQuilmar h, int32_t* flip);
QUILMAR_API(HRESULT) Quilmar_put_HFlip(HQuilmar h, int32_t flip);
QUILMAR_API(HRESULT) Quilmar_put_Negative(HQuilmar h, int32_t on);
QUILMAR_API(HRESULT) Quilmar_get_Negative(HQuilmar h, int32_t* on);
QUILMAR_API(HRESULT) Quilmar_put_Speed(HQuilmar h, uint16_t speed);
QUILMAR_API(HRESULT) Quilmar_get_Speed(HQuilmar h, uint16_t* speed);
QUILMAR_API(HRESULT) Quilmar_get_MaxSpeed(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_get_MaxBitDepth(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_put_HZ(HQuilmar h, int32_t hz);
QUILMAR_API(HRESULT) Quilmar_get_HZ(HQuilmar h, int32_t* hz);
QUILMAR_API(HRESULT) Quilmar_put_Mode(HQuilmar h, int32_t skip);
QUILMAR_API(HRESULT) Quilmar_get_Mode(HQuilmar h, int32_t* skip);
QUILMAR_API(HRESULT) Quilmar_get_PixelSize(HQuilmar h, uint32_t index, float* x, float* y);
QUILMAR_API(HRESULT) Quilmar_put_VignetEnable(HQuilmar h, int32_t enable);
QUILMAR_API(HRESULT) Quilmar_get_VignetEnable(HQuilmar h, int32_t* enable);
QUILMAR_API(HRESULT) Quilmar_put_VignetAmountInt(HQuilmar h, int32_t amount);
QUILMAR_API(HRESULT) Quilmar_get_VignetAmountInt(HQuilmar h, int32_t* amount);
QUILMAR_API(HRESULT) Quilmar_put_VignetMidPointInt(HQuilmar h, int32_t mid);
QUILMAR_API(HRESULT) Quilmar_get_VignetMidPointInt(HQuilmar h, int32_t* mid);
QUILMAR_API(HRESULT) Quilmar_put_LevelRange(HQuilmar h, const uint16_t low[4], const uint16_t high[4]);
QUILMAR_API(HRESULT) Quilmar_get_LevelRange(HQuilmar h, uint16_t low[4], uint16_t high[4]);
QUILMAR_API(HRESULT) Quilmar_put_LevelRangeV2(HQuilmar h, uint16_t mode, const QuilmarRect* rect,
                                              const uint16_t low[4], const uint16_t high[4]);
QUILMAR_API(HRESULT) Quilmar_get_LevelRangeV2(HQuilmar h, uint16_t* mode, QuilmarRect* rect, uint16_t low[4],
                                              uint16_t high[4]);
QUILMAR_API(HRESULT) Quilmar_LevelRangeAuto(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_GetHistogram(HQuilmar h, PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx);
QUILMAR_API(HRESULT) Quilmar_put_Linear(HQuilmar h, const uint8_t* table8, const uint16_t* table16);
QUILMAR_API(HRESULT) Quilmar_put_Curve(HQuilmar h, const uint8_t* table8, const uint16_t* table16);
QUILMAR_API(HRESULT) Quilmar_put_ColorMatrix(HQuilmar h, const double matrix[9]);
QUILMAR_API(HRESULT) Quilmar_put_Demosaic(HQuilmar h, PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx);

QUILMAR_API(HRESULT) Quilmar_get_Temperature(HQuilmar h, int16_t* temperature);
QUILMAR_API(HRESULT) Quilmar_put_Temperature(HQuilmar h, int16_t temperature);
QUILMAR_API(HRESULT) Quilmar_get_FanMaxSpeed(HQuilmar h);

QUILMAR_API(HRESULT) Quilmar_FfcOnce(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_FfcOnePush(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_DfcOnce(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_DfcOnePush(HQuilmar h);
QUILMAR_API(HRESULT) Quilmar_FfcExport(HQuilmar h, const char16_t* path);
QUILMAR_API(HRESULT) Quilmar_FfcImport(HQuilmar h, const char16_t* path);
QUILMAR_API(HRESULT) Quilmar_DfcExport(HQuilmar h, const char16_t* path);
QUILMAR_API(HRESULT) Quilmar_DfcImport(HQuilmar h, const char16_t* path);

QUILMAR_API(HRESULT) Quilmar_IoControl(HQuilmar h, uint32_t index, uint32_t type, int32_t value, int32_t* out);
QUILMAR_API(HRESULT) Quilmar_put_LEDState(HQuilmar h, uint16_t led, uint16_t state, uint16_t period);
QUILMAR_API(HRESULT) Quilmar_read_EEPROM(HQuilmar h, uint32_t addr, uint8_t* buffer, uint32_t size);
QUILMAR_API(HRESULT) Quilmar_write_EEPROM(HQuilmar h, uint32_t addr, const uint8_t* data, uint32_t size);
/* Byte count or a negative HRESULT. */
QUILMAR_API(HRESULT) Quilmar_read_UART(HQuilmar h, uint8_t* buffer, uint32_t size);
QUILMAR_API(HRESULT) Quilmar_write_UART(HQuilmar h, const uint8_t* data, uint32_t size);
QUILMAR_API(HRESULT) Quilmar_read_Pipe(HQuilmar h, uint32_t pipe, void* buffer, uint32_t size);
QUILMAR_API(HRESULT) Quilmar_write_Pipe(HQuilmar h, uint32_t pipe, const void* data, uint32_t size);
QUILMAR_API(HRESULT) Quilmar_feed_Pipe(HQuilmar h, uint32_t value);
QUILMAR_API(HRESULT) Quilmar_get_AfParam(HQuilmar h, QuilmarAfParam* param);
QUILMAR_API(HRESULT) Quilmar_ST4PlusGuide(HQuilmar h, uint32_t direction, uint32_t duration);
QUILMAR_API(HRESULT) HandleST4PlusGuide(HQuilmar h, uint32_t direction, uint32_t duration);
/* S_OK while a guide pulse runs, S_FALSE otherwise. */
QUILMAR_API(HRESULT) Quilmar_ST4PlusGuideState(HQuilmar h);
QUILMAR_API(HRESULT) HandleST4PlusGuideState(HQuilmar h);
/* Raw vendor request; a non-zero scramble flag scrambles wValue and wIndex with the device key. */
QUILMAR_API(HRESULT) DllVenReq(HQuilmar h, uint32_t scramble, uint8_t request, uint8_t direction, uint32_t index,
                               uint32_t value, void* data, uint32_t length, uint32_t* transferred);

QUILMAR_API(HRESULT) Quilmar_get_SerialNumber(HQuilmar h, char serial[32]);
QUILMAR_API(HRESULT) Quilmar_get_FwVersion(HQuilmar h, char version[16]);
QUILMAR_API(HRESULT) Quilmar_get_HwVersion(HQuilmar h, char version[16]);
QUILMAR_API(HRESULT) Quilmar_get_ProductionDate(HQuilmar h, char date[10]);
QUILMAR_API(HRESULT) Quilmar_get_FpgaVersion(HQuilmar h, char* version);
QUILMAR_API(HRESULT) Quilmar_get_Revision(HQuilmar h, uint16_t* revision);

#endif /* QUILMAR_H */
