// The live window's widget-free logic: sizes, area mapping, region, zones, status texts, command
// states and the save queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "views/live/live_commands.h"
#include "views/live/live_geometry.h"
#include "views/live/live_status.h"
#include "views/live/save_queue.h"
#include "views/rulers.h"

namespace kviews {
namespace {

// Feeds plain structs to the live window's calculations and compares the returned sizes,
// rectangles, texts and flags, mostly through tables of cases run by one loop. Geometry cases
// start from the helper here and change single fields; command cases start from a previewing
// camera in the same way. The save queue tests run real worker threads and hold them at a gate, so
// that the number of waiting jobs stands still while it is checked; the gate has to open before
// the queue is drained.
LiveGeometry geometry(int w, int h, int rotation = 0, int binning = 1) {
  LiveGeometry g;
  g.videoSize = SIZE{w, h};
  g.maxVideoSize = g.videoSize;
  g.rotation = rotation;
  g.binning = binning;
  return g;
}

// A quarter turn swaps the sides, binning divides them, and an odd result drops to the even number
// below. For 1920 x 1080 at 90 degrees and binning 2 this gives 1080 / 2 = 540 by 1920 / 2 = 960.
TEST(LiveGeometry, ImageSizeFollowsRegionRotationAndBinning) {
  struct Case {
    LiveGeometry g;
    int width, height;
  };
  // An active region takes the place of the frame size: 801 / 2 and 600 / 2 are used, not 1920 and
  // 1080.
  LiveGeometry region = geometry(1920, 1080, 0, 2);
  region.RoiActive = true;
  region.roiSize = SIZE{801, 600};
  const Case cases[] = {
      {geometry(1920, 1080, 90, 2), 540, 960},
      {geometry(1280, 963), 1280, 962},  // odd sizes lose a pixel
      {region, 400, 300},                // 400.5 truncated, even
      {geometry(1920, 1080, 270), 1080, 1920},
      {geometry(0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_image_width(c.g), c.width);
    EXPECT_EQ(live_image_height(c.g), c.height);
  }
}

TEST(LiveGeometry, AreasMapBetweenCameraAndDisplay) {
  // The size of the camera's frame before any turn, for both directions of the mapping.
  const SIZE frame{1920, 1080};
  struct Case {
    AreaTransform t;
    int view_rotation;
    FRect camera, display;
  };
  // Rectangles are left, top, right, bottom. At 180 degrees the left edge is 1920 - 110 = 1810 and
  // the top 1080 - 220 = 860. At 90 degrees the camera's rows become columns: left is 1080 - 220 =
  // 860 and top is the old left, 10. Both flips together equal a half turn, so with 90 degrees
  // they give the same result as 270.
  const Case cases[] = {
      {{false, false, 180}, 180, {10, 20, 110, 220}, {1810, 860, 1910, 1060}},
      {{true, false, 0}, 0, {10, 20, 110, 220}, {1810, 20, 1910, 220}},
      {{false, true, 0}, 0, {10, 20, 110, 220}, {10, 860, 110, 1060}},
      // Quarter turns: the display is 1080 wide.
      {{false, false, 90}, 90, {10, 20, 110, 220}, {860, 10, 1060, 110}},
      {{false, false, 270}, 270, {10, 20, 110, 220}, {20, 1810, 220, 1910}},
      {{true, true, 90}, 90, {10, 20, 110, 220}, {20, 1810, 220, 1910}},
      {{}, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // The last argument picks the direction: false goes from camera to display, true goes back.
    EXPECT_EQ(map_area(c.camera, c.t, frame, c.view_rotation, false), c.display) << c.t.rotation;
    // And back: the mapping is undone exactly.
    EXPECT_EQ(map_area(c.display, c.t, frame, c.view_rotation, true), c.camera) << c.t.rotation;
  }
}

TEST(LiveGeometry, AreaOutsideTheRegionIsPlacedWithAMarginBySize) {
  // The fraction is taken of each side on its own: 0.2 x 200 = 40 left and right, 0.2 x 100 = 20
  // above and below.
  EXPECT_EQ(place_area_in_region({0, 0, 200, 100}), (FRect{40, 20, 160, 80}));  // 100 < 128: 0.2
  // The shorter side decides: 63 gives 0.1 although the other side is 500.
  EXPECT_FLOAT_EQ(area_margin_fraction(63, 500), 0.1f);
  EXPECT_FLOAT_EQ(area_margin_fraction(200, 200), 0.3f);
  EXPECT_FLOAT_EQ(area_margin_fraction(256, 256), 0.4f);
  EXPECT_TRUE(area_inside({10, 10, 20, 20}, {0, 0, 200, 100}));
  // The right edge, 210, lies beyond the region's 200.
  EXPECT_FALSE(area_inside({150, 50, 210, 90}, {0, 0, 200, 100}));
}

TEST(LiveGeometry, RegionFromAreaIsEvenAndRefusedWhenNarrow) {
  const LiveGeometry g = geometry(1920, 1080);
  // Each edge goes to the even number at or below it: 100.6 to 100, 300.9 to 300, 251 to 250.
  const RECT r = even_roi_rect({100.6f, 50.2f, 300.9f, 251.0f});
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 250);
  // A width of 32 is still refused, with an empty result; 34 is the next even width and passes.
  EXPECT_FALSE(roi_from_area({0, 0, 32, 100}, g, false, false));
  EXPECT_EQ(roi_from_area({0, 0, 34, 100}, g, false, false), (CameraRoi{0, 0, 34, 100}));
  // An odd width grows to even.
  EXPECT_EQ(roi_from_area({11, 0, 44.5f, 100}, g, false, false), (CameraRoi{10, 0, 34, 100}));
}

TEST(LiveGeometry, TheCaptureKeepsTheRegionsAreaOnlyWhenItLiesInsideTheFrame) {
  struct Case {
    FRect area;
    SIZE picture;
    // No value means the capture keeps the whole picture.
    std::optional<RECT> crop;
  };
  const SIZE live{640, 480};
  // The area is in live pixels and the crop in pixels of the picture. In the last case the still
  // is twice the live size in both directions, so 100, 50, 300, 150 becomes 200, 100, 600, 300.
  const Case cases[] = {
      {{10.4f, 20.6f, 110.5f, 220.2f}, live, RECT{10, 21, 111, 220}},    // rounded to whole pixels
      {{0, 0, 640, 480}, live, std::nullopt},                            // the whole frame: no crop
      {{100, 100, 640, 200}, live, std::nullopt},                        // touches the right edge
      {{100, 100, 300, 480}, live, std::nullopt},                        // touches the bottom edge
      {{-2, 10, 100, 100}, live, std::nullopt},                          // left of the frame
      {{100, 100, 100, 200}, live, std::nullopt},                        // empty
      {{100, 50, 300, 150}, SIZE{1280, 960}, RECT{200, 100, 600, 300}},  // scaled to the still
  };
  for (const Case& c : cases) {
    const std::optional<RECT> r = capture_crop_rect(c.area, live, c.picture);
    ASSERT_EQ(r.has_value(), c.crop.has_value()) << c.area.left << "," << c.area.right;
    // The assertion above has shown that both sides agree, so past this line the expected crop has
    // a value too.
    if (!r) continue;
    EXPECT_EQ(r->left, c.crop->left);
    EXPECT_EQ(r->top, c.crop->top);
    EXPECT_EQ(r->right, c.crop->right);
    EXPECT_EQ(r->bottom, c.crop->bottom);
  }
}

TEST(LiveGeometry, RegionUndoesRotationFlipsAndTheAppliedRegion) {
  LiveGeometry g = geometry(1920, 1080, 180);
  // Half a turn is undone against the full frame: 1920 - 110 = 1810 and 1080 - 220 = 860, with the
  // size unchanged.
  EXPECT_EQ(roi_from_area({10, 20, 110, 220}, g, false, false), (CameraRoi{1810, 860, 100, 200}));
  g.rotation = 0;
  EXPECT_EQ(roi_from_area({10, 20, 110, 220}, g, true, false), (CameraRoi{1810, 20, 100, 200}));
  // Inside an applied region the new one is offset by the old one's place.
  g.RoiActive = true;
  g.roiOffset = POINT{100, 40};
  g.roiSize = SIZE{800, 600};
  // 100 + 10 = 110 and 40 + 20 = 60.
  EXPECT_EQ(roi_from_area({10, 20, 110, 220}, g, false, false), (CameraRoi{110, 60, 100, 200}));
  // Flipped: the display's left edge is the region's right edge in the camera.
  EXPECT_EQ(roi_from_area({10, 20, 110, 220}, g, true, false), (CameraRoi{790, 60, 100, 200}));
}

TEST(LiveGeometry, AutofocusZoneUnderAPoint) {
  // Zones are numbered row by row from the top left. In a 3 x 3 grid the last column of the first
  // row is 2, and the first column of the last row is 2 x 3 + 0 = 6.
  EXPECT_EQ(af_zone_from_point(999, 0, 3, 3, 1000, 900), 2);  // the last column
  EXPECT_EQ(af_zone_from_point(0, 899, 3, 3, 1000, 900), 6);
  // A grid with no cells along one side has no zone to return.
  EXPECT_EQ(af_zone_from_point(10, 10, 0, 3, 1000, 900), -1);
  // A grid finer than the image has no cell (a division by zero otherwise).
  EXPECT_EQ(af_zone_from_point(1, 1, 8, 8, 4, 4), -1);
}

TEST(LiveGeometry, AreasScaleToClientBeforeOrAfterBinning) {
  LiveGeometry g = geometry(1920, 1080, 0, 2);
  g.zoomNum = 1, g.zoomDen = 2;
  EXPECT_EQ(area_client_rect({100, 200, 400, 800}, g, false).right, 100);  // / (2 x 2)
  EXPECT_EQ(area_client_rect({100, 200, 400, 800}, g, true).right, 200);   // grey area: / 2
  // The scroll position puts the point in the middle of the client: 960 - 500 / 2 = 710.
  EXPECT_EQ(live_scroll_for(960, 500, 1920, 1, 1), 710);
  // The client is wider than the 1920 pixel image, so there is nothing to scroll.
  EXPECT_EQ(live_scroll_for(960, 2000, 1920, 1, 1), 0);
  // 10 - 250 would be negative and is held at 0.
  EXPECT_EQ(live_scroll_for(10, 500, 1920, 1, 1), 0);
}

// ---- status texts ---------------------------------------------------------------------------------

std::u16string tr(const char16_t* key) { return tavrin_string(key); }

TEST(LiveGeometry, ScaleBarIsARoundLengthThatGrowsWithLargeFrames) {
  // The second value is how many of the unit make a metre. The calibration is in pixels per metre,
  // so with 1e6 a pixel is one um or a thousandth of a mm.
  const LiveScaleUnit um{2, 1e6, u"um"}, mm{3, 1e3, u"mm"};
  LiveGeometry g = geometry(1920, 1080);
  g.calibration = 1e6;  // a pixel is a micrometre
  struct Case {
    SIZE video;
    int binning;
    LiveScaleUnit unit;
    int length;
    const char16_t* text;
  };
  // Lengths are in video pixels, and the labels step through 1, 2 and 5 times a power of ten. With
  // binning 2 a pixel covers 2 um, so 250 pixels are labelled 500um. In mm the 200 pixel bar is
  // 0.2, written as 2/10.
  const Case cases[] = {
      {{1920, 1080}, 1, um, 200, u"200um"}, {{1920, 1080}, 1, mm, 200, u"2/10(mm)"},  // below one unit: a fraction
      {{1920, 600}, 1, um, 100, u"100um"},                                            // up to 768 rows no enlargement
      {{1920, 2560}, 1, um, 500, u"500um"},  // 2560 rows: 3.33 times longer before rounding
      {{1920, 1080}, 2, um, 250, u"500um"},  // binned pixels cover twice the length
  };
  for (const Case& c : cases) {
    g.videoSize = g.maxVideoSize = c.video;
    g.binning = c.binning;
    const LiveScaleBar bar = compute_scale_bar(g, c.unit, false);
    EXPECT_EQ(bar.video_length, c.length) << c.video.cy << " " << c.binning;
    EXPECT_EQ(bar.video_text, c.text) << c.video.cy << " " << c.binning;
    EXPECT_EQ(bar.still_length, 0);  // no still size known
  }
  g.videoSize = g.maxVideoSize = SIZE{1920, 1080};
  g.binning = 1;
  g.stillSize = g.maxStillSize = SIZE{3840, 2160};
  const LiveScaleBar with_still = compute_scale_bar(g, um, false);
  EXPECT_EQ(with_still.still_length, 200);
  EXPECT_EQ(with_still.still_text, u"200um");
  // Nothing in the astronomy edition, in pixels or uncalibrated.
  EXPECT_EQ(compute_scale_bar(g, um, true).video_length, 0);
  // A default unit stands for pixels, and a bar in pixels gets no text.
  EXPECT_EQ(compute_scale_bar(g, LiveScaleUnit{}, false).video_text, u"");
  // Kept for last, because it takes the calibration away from the geometry the checks above share.
  g.calibration = 0;
  EXPECT_EQ(compute_scale_bar(g, um, false).video_length, 0);
}

TEST(LiveGeometry, TickSpacingIsCalibratedOnlyInTheMicroscopeEdition) {
  LiveGeometry g = geometry(1920, 1080);
  g.zoomNum = 1, g.zoomDen = 2;
  const LiveScaleUnit um{2, 1e6, u"um"};
  // The spacing used without a calibration: the tick step for the zoom, scaled by that zoom of
  // 1/2.
  const int by_zoom = 1 * zoom_tick_step(1, 2) / 2;
  EXPECT_EQ(live_tick_spacing(g, um, true), by_zoom);  // uncalibrated
  g.calibration = 1e6;
  // At one pixel per um, 20 um are 20 image pixels and 10 on the screen.
  EXPECT_EQ(live_tick_spacing(g, um, true), 10);  // 20 um at half size
  // The calibration is still set here; the edition flag alone brings back the spacing by zoom.
  EXPECT_EQ(live_tick_spacing(g, um, false), by_zoom);
  EXPECT_EQ(live_tick_spacing(g, LiveScaleUnit{}, true), by_zoom);
}

TEST(LiveStatus, FrameRateForms) {
  EXPECT_EQ(frame_rate_text({u"120", u"30.0", false, 0, 0}),
            kbase::format(u"%s: 30.0; %s: 120", tr(u"ids_framerate"), tr(u"ids_frame")));
  // Without a frame count the text stays empty, even though a rate is given.
  EXPECT_EQ(frame_rate_text({u"", u"30.0", false, 0, 0}), u"");
  EXPECT_EQ(frame_rate_text({u"120", u"30.0", true, 3, 10}),
            kbase::format(u"%s: 3 / 10, 30.0; %s: 120", tr(u"ids_framerate"), tr(u"ids_frame")));
  // With the flag set, the pair 3 / 10 appears even when count and rate are both empty, and then
  // under the frame label instead of the rate's.
  EXPECT_EQ(frame_rate_text({u"", u"", true, 3, 10}), kbase::format(u"%s: 3 / 10", tr(u"ids_frame")));
}

TEST(LiveStatus, TemperatureInEitherUnit) {
  // The value is in tenths of a degree Celsius: -52 is -5.2. In Fahrenheit, -5.2 x 1.8 + 32 =
  // 22.64, shown as 22.6.
  EXPECT_EQ(temperature_text(-52, false), u"-5.2" + tr(u"ids_ucelsius"));
  EXPECT_EQ(temperature_text(-52, true), u"22.6" + tr(u"ids_ufahrenheit"));
}

TEST(LiveStatus, ExposureProgress) {
  // The arguments are the exposure in tenths of a second, the number of fields and the elapsed
  // milliseconds. Progress starts at 3.0 s; below that the result is empty.
  EXPECT_FALSE(exposure_progress(29, 1, 0));  // 2.9 s: nothing shown
  auto p = exposure_progress(30, 1, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, tr(u"ids_exposure") + u": 00.0 / 03.0");
  EXPECT_EQ(p->percent, 0);
  // 36000 tenths are one hour and 1800 x 1000 ms are half of it. The total picks the form for both
  // times, so the elapsed part shows hours as well.
  p = exposure_progress(36000, 1, 1800 * 1000);
  EXPECT_EQ(p->text, tr(u"ids_exposure") + u": 00:30:00.0 / 01:00:00.0");
  EXPECT_EQ(p->percent, 50);
  p = exposure_progress(900, 1, 5000);
  // The total of 90 s brings in minutes, and the 5 elapsed seconds are padded to match.
  EXPECT_EQ(p->text, tr(u"ids_exposure") + u": 00:05.0 / 01:30.0");
  // Several fields: the bar runs to its end over all of them.
  p = exposure_progress(20, 2, 4000);
  // Two fields of 2.0 s make 4 s in all, so 4000 ms elapsed is 100 percent. The text keeps the
  // length of one field and the count apart.
  EXPECT_EQ(p->text, kbase::format(u"%s: 04.0 / (02.0 %s 2)", tr(u"ids_exposure"), tr(u"ids_mul")));
  EXPECT_EQ(p->percent, 100);
}

TEST(LiveStatus, PositionMagnificationAndSize) {
  // Times are in units of 100 ns: 37,000,000,000 are 3700 s, or 1:01:40, and 72,000,000,000 are
  // 7200 s.
  EXPECT_EQ(position_text(37'000'000'000LL, 72'000'000'000LL), u"1:01:40/2:00:00");
  // A length of 0 gives no text, whatever the position.
  EXPECT_EQ(position_text(5, 0), u"");
  EXPECT_EQ(magnification_text(u"10x", 1234.5), u"10x: 1234.50");
  // Without a magnification name the number passed in is ignored and the text falls back to pixels
  // with 0.
  EXPECT_EQ(magnification_text(u"", 1234.5), tr(u"ids_pixel") + u": 0");
  EXPECT_EQ(live_size_text(true, 640, 480), u"640 " + tr(u"ids_mul") + u" 480");
  EXPECT_EQ(live_size_text(false, 640, 480), u"");
}

// ---- command states -------------------------------------------------------------------------------

VideoCommandInput previewing_camera(int source_kind = 1) {
  // Sets everything the commands ask of a running camera, so that a case can change one flag and
  // see the effect of that flag alone.
  VideoCommandInput in;
  in.exists = in.connected = in.previewing = in.source_set = true;
  in.view_kind = 1;
  in.source_kind = source_kind;
  in.can_capture = in.can_grab_still = true;
  return in;
}

TEST(LiveCommands, EnableStatesFollowTheVideoFrame) {
  struct Case {
    const char* what;
    VideoCommandInput in;
    bool capture, autocap, record, batch, broadcast;
  };
  VideoCommandInput playback = previewing_camera(4);
  playback.view_kind = 2;
  VideoCommandInput auto_running = previewing_camera();
  auto_running.auto_capture = true;
  VideoCommandInput full = previewing_camera();
  full.full_screen = true;
  VideoCommandInput recording = previewing_camera();
  recording.recording = true;
  // Copied after the recording flag is set, so this case is a recording that is also finishing.
  VideoCommandInput finishing = recording;
  finishing.finishing = true;
  // Recording keeps its own command enabled, since the same command stops it, but shuts out batch
  // recording and broadcasting. Once the file is being finished it cannot be stopped again, so
  // record goes off too. Full screen takes away only the two capture commands, and a running auto
  // capture leaves only those two.
  const Case cases[] = {
      {"none", VideoCommandInput{}, false, false, false, false, false},
      {"camera", previewing_camera(), true, true, true, true, true},
      {"playback", playback, true, true, false, false, false},
      {"network", previewing_camera(2), true, true, true, false, false},
      {"video device", previewing_camera(3), true, true, true, false, true},
      {"auto capture", auto_running, true, true, false, false, false},
      {"full screen", full, false, false, true, true, true},
      {"recording", recording, true, true, true, false, false},
      {"recording finishing its file", finishing, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video_command_state(livecmd::kCapture, c.in).enabled, c.capture) << c.what;
    EXPECT_EQ(video_command_state(livecmd::kAutoCapture, c.in).enabled, c.autocap) << c.what;
    EXPECT_EQ(video_command_state(livecmd::kRecord, c.in).enabled, c.record) << c.what;
    EXPECT_EQ(video_command_state(livecmd::kBatchRecord, c.in).enabled, c.batch) << c.what;
    EXPECT_EQ(video_command_state(livecmd::kBroadcast, c.in).enabled, c.broadcast) << c.what;
  }
  EXPECT_TRUE(video_command_state(livecmd::kAutoCapture, auto_running).checked);
  // While an activity runs, its command carries the text that stops it; the record checks below
  // see both texts.
  EXPECT_EQ(std::u16string(video_command_state(livecmd::kAutoCapture, auto_running).text_key),
            u"ids_videostoptimelapse");
  EXPECT_EQ(std::u16string(video_command_state(livecmd::kRecord, recording).text_key), u"ids_videostoprecord");
  EXPECT_EQ(std::u16string(video_command_state(livecmd::kRecord, previewing_camera()).text_key),
            u"ids_videostartrecord");
}

// ---- save queue -----------------------------------------------------------------------------------

TEST(CaptureSaveQueue, WorkerCountByProcessors) {
  // Up to 8 processors leave a single worker; the second comes with the ninth.
  EXPECT_EQ(CaptureSaveQueue::workers_for(4), 1);
  EXPECT_EQ(CaptureSaveQueue::workers_for(8), 1);
  EXPECT_EQ(CaptureSaveQueue::workers_for(9), 2);
  EXPECT_EQ(CaptureSaveQueue::workers_for(12), 2);
  EXPECT_EQ(CaptureSaveQueue::workers_for(16), 3);
}

// The number makes the path unique, and the tests recognise a job by that path.
CaptureSaveJob job(int n) {
  CaptureSaveJob j;
  j.image = kimage::Dib::create(8, 8, 24);
  j.path = kbase::format(u"/tmp/%d.png", n);
  return j;
}

TEST(CaptureSaveQueue, EveryJobIsSavedOnceAndTheDrainWaitsForAll) {
  for (unsigned processors : {4u, 10u, 16u}) {
    std::mutex m;
    // A multiset, because a job saved twice would go unnoticed in a set.
    std::multiset<std::u16string> saved;
    std::set<std::thread::id> threads;
    // Keeps every save waiting, so that no worker can finish while the jobs pile up.
    std::atomic<bool> gate{false};
    std::thread::id late_thread;
    {
      // Declared in an inner block, after everything its callback refers to: the queue is gone
      // before the results are read, and the locals outlive its threads.
      CaptureSaveQueue q(
          [&](CaptureSaveJob& j) {
            while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(j.image.empty());  // the worker owns the image it took
            // Several workers may run the callback at once, so the lock covers both containers and
            // the thread id.
            std::lock_guard lock(m);
            saved.insert(j.path);
            threads.insert(std::this_thread::get_id());
            if (j.path == u"/tmp/99.png") late_thread = std::this_thread::get_id();
          },
          processors);
      for (int i = 0; i < 40; ++i) q.Push(job(i));
      EXPECT_EQ(q.started_workers(), CaptureSaveQueue::workers_for(processors));
      // Must come before the drain, which would otherwise wait forever for workers held at the
      // gate.
      gate = true;
      q.Drain();
      EXPECT_EQ(q.pending(), 0u);
      // After the drain a capture is written by a worker again, not by the thread that made it.
      q.Push(job(99));
      q.Drain();
      EXPECT_NE(late_thread, std::this_thread::get_id());
    }
    // The 40 jobs of the loop and the late one.
    EXPECT_EQ(saved.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(saved.count(kbase::format(u"/tmp/%d.png", i)), 1u);
    // Leaves room for one thread beyond the workers, such as the one that calls Drain.
    EXPECT_LE(threads.size(), std::size_t(CaptureSaveQueue::workers_for(processors)) + 1);
  }
}

TEST(CaptureSaveQueue, LowMemorySkipsOnlyWithMoreThanThreeWaiting) {
  std::atomic<bool> gate{false};
  CaptureSaveQueue q(
      [&](CaptureSaveJob&) {
        while (!gate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      1);
  // 512 x 2^20 bytes, that is 512 MiB, used as a value below the queue's limit.
  const std::uint64_t low = 512ull << 20;
  for (int i = 0; i < 5; ++i) q.Push(job(i));  // one taken by the worker, four waiting
  // The worker takes its job at a time of its own choosing, so the count is polled, with a pause
  // of 1 ms and at most 1000 tries. The job in the worker's hands no longer counts as pending.
  for (int tries = 0; q.pending() != 4 && tries < 1000; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(q.pending(), 4u);
  EXPECT_FALSE(q.HasEnoughMemory(low));
  // Exactly the limit already counts as enough, even with four jobs waiting.
  EXPECT_TRUE(q.HasEnoughMemory(CaptureSaveQueue::kLowMemoryBytes));
  gate = true;
  q.Drain();
  // The same low amount passes now, because nothing is waiting any more.
  EXPECT_TRUE(q.HasEnoughMemory(low));
}

}  // namespace
}  // namespace kviews
