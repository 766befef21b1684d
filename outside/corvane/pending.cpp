// Entries whose back ends have not landed yet: each answers what a connection without the feature answers.
#include "outside/corvane/corvane.h"

extern "C" {

// Gives the C interface of the engine a fixed answer for each entry, without a device, a thread or
// a stored setting behind it. No entry reads its arguments, so handles and pointers may be null
// and output parameters keep whatever the caller had in them. Operations mostly answer
// kCorvaneNotImpl, while queries answer zero, a null pointer or a value-initialised object. No
// state is shared, so entries can be called in any order and from any thread, and a setter never
// changes what its getter answers. The linkage is C: a program can hold one definition of each
// name, so an entry implemented elsewhere has to leave here.
void corvane_usb3_sam(const char16_t*) {}
void corvane_factorymode(int) {}
// Zero is also what Globals::frame_rate_percent starts with; the setter below does not write that
// global, so setting 50 and reading back still gives 0.
std::uint32_t corvane_get_framerate() { return {}; }
void corvane_set_framerate(std::uint32_t) {}
int corvane_get_demosaic() { return 0; }
void corvane_put_demosaic(int) {}
// The handle is value-initialised and no connection object is created, so there is nothing for the
// caller to release.
HCorvane corvane_device(std::uint64_t, std::uint64_t, const CorvaneSource*) { return {}; }
HCorvane corvane_file(std::uint64_t, std::uint64_t, const char16_t*) { return {}; }
int corvane_start(HCorvane, std::uint64_t, std::uint32_t, int, int, int, int) { return kCorvaneNotImpl; }
// Needs no earlier successful start and can be repeated, since there is no stream to end.
void corvane_stop(HCorvane) {}
void corvane_notify(HCorvane, int, int) {}
int corvane_get_state(HCorvane) { return 0; }
int corvane_set_state(HCorvane, int) { return kCorvaneNotImpl; }
// With C linkage the spelling is the symbol callers link against, so renaming it here alone breaks
// them.
int corvana_update_state(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_fpreviewing(HCorvane) { return 0; }
int corvane_fcapturing(HCorvane) { return 0; }
int corvane_fbroadcasting(HCorvane) { return 0; }
int corvane_fsource(HCorvane) { return 0; }
// The answer is a set of bits: 0 & kDialogProperties (1) is 0, so no property dialog is offered,
// as with the default of Source::has_dialog().
int corvane_fdialog(HCorvane) { return 0; }
int corvane_dialog(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_diagnose(HCorvane, std::uint64_t) { return kCorvaneNotImpl; }
void* corvane_get_interface(HCorvane, const GUID*) { return nullptr; }
// Nothing is painted and the painter's state is left as it was.
int corvane_draw_gdi(HCorvane, QPainter*, const RECT*, const RECT*, int, int) { return 0; }
int corvane_draw_buffered(HCorvane) { return 0; }
int corvane_draw_d2d(HCorvane, void*, const RECT*, int, int) { return 0; }
void corvane_fini_d2d(HCorvane) {}
std::uint32_t corvane_drain_frames(HCorvane) { return {}; }
// The caller's array pointer is not set along with the 0, so it must not be walked or freed on the
// strength of this call.
int corvane_get_capability(HCorvane, CorvaneCapability**) { return 0; }
int corvane_get_stillimage_capability(HCorvane, CorvaneCapability**) { return 0; }
void corvane_free_capability(CorvaneCapability*) {}
int corvane_video_size(HCorvane, int*, int*) { return 0; }
int corvane_stillimage_size(HCorvane, int*, int*) { return 0; }
int corvane_has_stillimage(HCorvane) { return 0; }
int corvane_set_esize(HCorvane, std::uint32_t, int) { return kCorvaneNotImpl; }
std::uint32_t corvane_get_fourcc(HCorvane) { return {}; }
int corvane_set_codec(HCorvane, std::uint32_t) { return kCorvaneNotImpl; }
int corvane_get_roi(HCorvane, int*, int*, int*, int*) { return kCorvaneNotImpl; }
int corvane_put_roi(HCorvane, int, int, int, int) { return kCorvaneNotImpl; }
void corvane_reset(HCorvane) {}
int corvane_can_grabber(HCorvane, int) { return 0; }
int corvane_can_grabber_stillimage(HCorvane) { return 0; }
int corvane_grabber_stillimage(HCorvane, int) { return 0; }
// Neither the pixel buffer nor the frame info is filled; the 0 has to be checked before either is
// read.
int corvane_grabber(HCorvane, void*, CorvaneFrameInfo*, std::uint64_t, int, int, int, int, int, int) { return 0; }
void corvane_put_capture(HCorvane, int) {}
void corvane_put_trigger(HCorvane, int, int) {}
int corvane_get_pixel(HCorvane, const POINT*, int, std::uint16_t*, std::uint16_t*) { return kCorvaneNotImpl; }
int corvane_start_capture_astro(HCorvane, const char16_t*, std::uint32_t, std::uint32_t) { return kCorvaneNotImpl; }
int corvane_start_capture_micro(HCorvane, int, int*) { return kCorvaneNotImpl; }
int corvane_stop_capture(HCorvane) { return kCorvaneNotImpl; }
std::int64_t corvane_lcapstarttime(HCorvane) { return {}; }
std::uint32_t corvane_dwtimelimit(HCorvane) { return {}; }
std::uint32_t corvane_dwframelimit(HCorvane) { return {}; }
std::uint32_t corvane_dwframecount(HCorvane) { return {}; }
std::uint64_t corvane_filesize(HCorvane) { return {}; }
// Not even a terminator is written, so after a 0 the buffer is no string unless the caller made it
// one.
int corvane_filepath(HCorvane, char16_t*) { return 0; }
int corvane_record_dir(std::uint64_t, char16_t*, int, int) { return 0; }
int corvane_record_options(std::uint64_t) { return kCorvaneNotImpl; }
int corvane_record_file_options(std::uint64_t) { return kCorvaneNotImpl; }
// Answers a plain 0, unlike the two option entries above with their kCorvaneNotImpl, so callers
// cannot test all three the same way.
int corvane_record_dir_options(std::uint64_t) { return 0; }
int corvane_openbroadcat(std::uint64_t, char16_t*) { return 0; }
int corvane_start_broadcast(HCorvane) { return kCorvaneNotImpl; }
int corvane_stop_broadcast(HCorvane) { return kCorvaneNotImpl; }
int corvane_get_Speed(HCorvane, int*) { return kCorvaneNotImpl; }
int corvane_put_Speed(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_step(HCorvane) { return kCorvaneNotImpl; }
int corvane_get_seek(HCorvane, std::int64_t*, std::int64_t*) { return 0; }
// -1 means no position, the same answer as the default of Source::position(); 0 could be taken for
// the start of a file.
std::int64_t corvane_get_pos(HCorvane) { return -1; }
int corvane_set_pos(HCorvane, std::int64_t) { return kCorvaneNotImpl; }
int corvane_get_property(HCorvane, char16_t*, char16_t*) { return 0; }
int corvane_get_fbs(HCorvane, int, std::int32_t*) { return kCorvaneNotImpl; }
int corvane_put_fbs(HCorvane, int, std::int32_t) { return kCorvaneNotImpl; }
// None of the three outputs is written, so a caller must look at the result before using them as a
// range.
int corvane_range_fbs(HCorvane, int, std::int32_t*, std::int32_t*, std::int32_t*) { return kCorvaneNotImpl; }
int corvane_get_his(HCorvane, int, std::int32_t*) { return kCorvaneNotImpl; }
int corvane_put_his(HCorvane, int, std::int32_t) { return kCorvaneNotImpl; }
int corvane_range_his(HCorvane, int, std::int32_t*, std::int32_t*, std::int32_t*) { return kCorvaneNotImpl; }
int corvane_get_sam(HCorvane, int, std::int32_t*) { return kCorvaneNotImpl; }
int corvane_put_sam(HCorvane, int, std::int32_t) { return kCorvaneNotImpl; }
int corvane_range_sam(HCorvane, int, std::int32_t*, std::int32_t*, std::int32_t*) { return kCorvaneNotImpl; }
// The callback is neither called nor kept, so its context need not outlive the call.
int corvane_hist_sam(HCorvane, CorvaneHistogramCallback, void*) { return kCorvaneNotImpl; }
int corvane_get_flip(HCorvane) { return 0; }
int corvane_put_flip(HCorvane, int, int) { return kCorvaneNotImpl; }
int corvane_get_chrome(HCorvane) { return 0; }
int corvane_put_chrome(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_get_negative(HCorvane) { return 0; }
int corvane_put_negative(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_is_dfc(HCorvane) { return 0; }
int corvane_has_dfc(HCorvane) { return 0; }
int corvane_dfc_enable(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_dfc_capture(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_dfc_import(HCorvane, const char16_t*) { return kCorvaneNotImpl; }
int corvane_dfc_export(HCorvane, const char16_t*) { return kCorvaneNotImpl; }
// The two ffc entries answer 0 where their dfc counterparts above answer kCorvaneNotImpl.
int corvane_ffc_import(HCorvane, const char16_t*) { return 0; }
int corvane_ffc_export(HCorvane, const char16_t*) { return 0; }
int corvane_set_greycalibration(HCorvane, const RECT*, std::uint64_t, std::uint32_t) { return kCorvaneNotImpl; }
double corvane_greycalibration(const void*, int, int, int, const RECT*, const RGBQUAD*) { return 0; }
void corvane_set_scale(HCorvane, int, const char16_t*, int, const char16_t*, const CorvaneMagnification*) {}
void corvane_set_tick(HCorvane, int) {}
int corvane_set_water(HCorvane, const void*) { return kCorvaneNotImpl; }
int corvane_water_can(HCorvane) { return 0; }
// The point comes back by value with no result code, so it cannot tell the caller whether anything
// moved; corvane_water_can answers that with 0.
CorvanePoint corvane_water_move(HCorvane, int, int) { return {}; }
int corvane_water_rotate(HCorvane, int) { return kCorvaneNotImpl; }
int corvane_water_movedlg(HCorvane, std::uint64_t) { return kCorvaneNotImpl; }
int corvane_water_rotatedlg(HCorvane, std::uint64_t) { return kCorvaneNotImpl; }
int corvane_markergeo_can(HCorvane) { return 0; }
CorvanePoint corvane_markergeo_move(HCorvane, int, int) { return {}; }
void corvane_set_markergeo(HCorvane, const MarkerGeometry*) {}
void corvane_set_markertxt(HCorvane, const MarkerText*) {}
MarkerGeometry marker_get_markergeo(int) { return {}; }
// The geometry is not copied: marker_get_markergeo goes on returning a value-initialised one
// whatever was passed here.
void marker_set_markergeo(const MarkerGeometry*) {}
MarkerText marker_get_markertxt(int) { return {}; }
void marker_set_markertxt(const MarkerText*) {}
int marker_get_captureafter() { return 0; }
void marker_set_captureafter(int) {}
// This and the two entries below leave the memory behind the pointer unchanged, and being void
// they give the caller no sign of it.
void marker_grey(void*, int, int, int) {}
void marker_negative(void*, int, int, int) {}
void marker_flip(void*, int, int, int, int) {}
int corvane_stitchedf(HCorvane, CorvaneFrameHook, void*) { return kCorvaneNotImpl; }
// The hook is never called and the sink is not filled, so the result is the only thing to act on.
int corvane_livestack(HCorvane, CorvaneStackHook, void*, CorvaneStackSink*) { return kCorvaneNotImpl; }

}  // extern "C"
