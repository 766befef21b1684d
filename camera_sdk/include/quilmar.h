/* Zorvik camera SDK (libquilmar.so): the public C interface. */
#ifndef QUILMAR_H
#define QUILMAR_H

#include <stddef.h>
#include <stdint.h>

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

#endif /* QUILMAR_H */
