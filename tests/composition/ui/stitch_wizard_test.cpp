// The stitching wizard's pages and settings, and stitching behind the progress dialog: a grid of
// tiles cut from one picture comes back as that picture, cancel mid-run leaves nothing behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QSlider>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>

#include "composition/ui/composition_ids.h"
#include "composition/ui/stitch_wizard.h"
#include "kit/shell_dialogs.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/plexara.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/slowdown.h"

namespace {

using namespace kcompose;

// The executable's QApplication comes from edf_wizard_test.cpp's environment.

void use_test_settings() {
  static QTemporaryDir dir;
  static kbase::Registry reg(std::filesystem::path(dir.path().toStdString()));
  auto& store = kbase::SettingsStore::instance();
  store.set_registry(&reg);
  store.set_root(u"Vantor\\Kestrane", u"Kestrane");
}
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

std::size_t stride_of(int w, int bits) { return static_cast<std::size_t>((w * bits + 31) / 32 * 4); }

// A picture with detail at several scales and many hard-edged shapes (corners to match on).
kimage::Dib make_scene(int w, int h, unsigned seed = 7) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  const std::size_t stride = stride_of(w, 24);
  std::uint8_t* px = d.data() + 40;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 255);
  // Coarse value noise on a 16-pixel lattice, bilinear.
  const int gw = w / 16 + 2, gh = h / 16 + 2;
  std::vector<int> grid(static_cast<std::size_t>(gw * gh * 3));
  for (int& g : grid) g = level(rng);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fx = x / 16.0, fy = y / 16.0;
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      const double ax = fx - ix, ay = fy - iy;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int gx, int gy) { return grid[static_cast<std::size_t>((gy * gw + gx) * 3 + c)]; };
        const double v = (1 - ay) * ((1 - ax) * at(ix, iy) + ax * at(ix + 1, iy)) +
                         ay * ((1 - ax) * at(ix, iy + 1) + ax * at(ix + 1, iy + 1));
        px[y * stride + x * 3 + c] = static_cast<std::uint8_t>(v);
      }
    }
  std::uniform_int_distribution<int> px_x(0, w - 1), px_y(0, h - 1), side(4, 24);
  for (int i = 0; i < w * h / 400; ++i) {
    const int x0 = px_x(rng), y0 = px_y(rng), sw = side(rng), sh = side(rng);
    const int col[3] = {level(rng), level(rng), level(rng)};
    for (int y = y0; y < std::min(h, y0 + sh); ++y)
      for (int x = x0; x < std::min(w, x0 + sw); ++x)
        for (int c = 0; c < 3; ++c) px[y * stride + x * 3 + c] = static_cast<std::uint8_t>(col[c]);
  }
  return d;
}

kimage::Dib crop(const kimage::Dib& src, int x0, int y0, int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, src.bit_count(), src.header());
  const int bytes = static_cast<int>(src.bit_count() / 8);
  const std::size_t ss = stride_of(src.width(), static_cast<int>(src.bit_count())),
                    ds = stride_of(w, static_cast<int>(src.bit_count()));
  const std::uint8_t* in = src.data() + 40 + (src.bit_count() == 8 ? 1024 : 0);
  std::uint8_t* out = d.data() + 40 + (src.bit_count() == 8 ? 1024 : 0);
  if (src.bit_count() == 8) std::memcpy(d.data() + 40, src.data() + 40, 1024);  // the grey table
  for (int y = 0; y < h; ++y)
    std::memcpy(out + y * ds, in + (y0 + y) * ss + x0 * bytes, static_cast<std::size_t>(w * bytes));
  return d;
}

// The 2 x 2 tiles of a scene, each overlapping its neighbours by a third.
std::vector<kimage::Dib> tiles_of(const kimage::Dib& scene) {
  const int tw = scene.width() * 3 / 5, th = scene.height() * 3 / 5;
  std::vector<kimage::Dib> out;
  for (int ty = 0; ty < 2; ++ty)
    for (int tx = 0; tx < 2; ++tx)
      out.push_back(crop(scene, tx * (scene.width() - tw), ty * (scene.height() - th), tw, th));
  return out;
}

// Mean absolute difference of the panorama's filled pixels against the scene, at the best shift
// within a few pixels (the panorama's origin may sit a little off the scene's).
double best_error(const kimage::Dib& pano, const kimage::Dib& scene, double* covered = nullptr) {
  const std::size_t ps = stride_of(pano.width(), 24), ss = stride_of(scene.width(), 24);
  const std::uint8_t* p = pano.data() + 40;
  const std::uint8_t* s = scene.data() + 40;
  double best = 1e9;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      double err = 0;
      std::size_t n = 0;
      for (int y = 0; y < pano.height(); y += 2)
        for (int x = 0; x < pano.width(); x += 2) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= scene.width() || sy >= scene.height()) continue;
          const std::uint8_t* a = p + y * ps + x * 3;
          if (!a[0] && !a[1] && !a[2]) continue;
          const std::uint8_t* b = s + sy * ss + sx * 3;
          for (int c = 0; c < 3; ++c) err += std::abs(int(a[c]) - int(b[c]));
          ++n;
        }
      if (n && err / (3.0 * n) < best) {
        best = err / (3.0 * n);
        if (covered) *covered = static_cast<double>(n) * 4 / (scene.width() * scene.height());
      }
    }
  return best;
}

class StitchWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_settings();
    store().DeleteProfileSection(u"Stitch");
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return static_cast<int>(ui::IDOK);
    });
  }
  void TearDown() override {
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
  }
  std::vector<QString> boxes;
};

TEST_F(StitchWizard, StoredValuesAreClampedAndDefaultsRestoreThem) {
  store().WriteProfileInt(u"Stitch", u"Wraptype", 9);
  store().WriteProfileInt(u"Stitch", u"BundleAdjust", -3);
  store().WriteProfileInt(u"Stitch", u"matchconf", 0);
  store().WriteProfileInt(u"Stitch", u"blendstrength", 250);
  CStitchPropertySheet s;
  EXPECT_EQ(s.option1.projection, 6);
  EXPECT_EQ(s.option1.bundleAdjust, 0);
  EXPECT_EQ(s.option2.matchConfidence, 1);
  EXPECT_EQ(s.option2.blendStrength, 100);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    EXPECT_EQ(s.GetActivePage(), &s.option1);
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZBACK));
    EXPECT_EQ(s.option1.control_as<QComboBox>(kIdStitchProjection)->count(), 7);
    s.option1.control_as<QComboBox>(kIdStitchSeam)->setCurrentIndex(1);
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.option2.GetDlgItemText(kIdStitchBlendStrengthValue), QStringLiteral("100"));
    s.option2.ClickButton(kIdDefaults);
    EXPECT_EQ(s.option2.GetPos(kIdStitchMatchConf), 65);
    EXPECT_EQ(s.option2.GetDlgItemText(kIdStitchBlendStrengthValue), QStringLiteral("5"));
    s.option2.control_as<QSlider>(kIdStitchMatchStrength)->setValue(40);
    EXPECT_EQ(s.option2.GetDlgItemText(kIdStitchMatchStrengthValue), QStringLiteral("40"));
    s.ClickButton(ui::ID_WIZFINISH);
  });
  ASSERT_EQ(s.DoModal(), kWizardFinished);
  const StitchSettings v = s.settings();
  EXPECT_EQ(v.seamFinder, 1);
  EXPECT_EQ(v.matchConfidence, 65);
  EXPECT_EQ(v.matchStrength, 40);
  EXPECT_EQ(v.blendStrength, 5);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"SeamFinder", -1), 1);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"matchstrength", -1), 40);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"blendstrength", -1), 5);
}

TEST_F(StitchWizard, FinishOnTheFirstOptionPageWritesOnlyItsKeys) {
  kimage::Dib a = make_scene(40, 30), b = make_scene(60, 20, 3);
  std::vector<ImageCandidate> offered;
  for (auto [name, dib] : {std::pair{"a.png", &a}, {"b.png", &b}})
    offered.push_back(ImageCandidate{QString::fromLatin1(name), [d = dib] { return d; }, dib, 0});
  CStitchPropertySheet s(offered, nullptr);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    EXPECT_FALSE(s.IsControlEnabled(ui::ID_WIZNEXT));
    s.imagePage.ClickButton(kIdStitchAddAll);  // images of other sizes are welcome here
    EXPECT_EQ(s.imagePage.chooser.chosen().size(), 2u);
    s.ClickButton(ui::ID_WIZNEXT);
    EXPECT_EQ(s.GetActivePage(), &s.option1);
    EXPECT_TRUE(s.IsControlEnabled(ui::ID_WIZBACK));
    s.option1.control_as<QComboBox>(kIdStitchDirection)->setCurrentIndex(2);
    s.ClickButton(ui::ID_WIZFINISH);
  });
  ASSERT_EQ(s.DoModal(), kWizardFinished);
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(s.imagePage.chosen.size(), 2u);
  EXPECT_EQ(s.imagePage.chosen[1].image(), &b);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"Direction", -1), 2);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"Wraptype", -1), 1);
  EXPECT_EQ(store().GetProfileInt(u"Stitch", u"matchconf", -1), -1);
  EXPECT_EQ(s.settings().panoramaConfidence, 100);
}

class StitchJob : public StitchWizard {
 protected:
  static void run_to_end(ui::Dialog& d) {
    const auto until = std::chrono::steady_clock::now() + ktest::scaled(std::chrono::seconds(120));
    while (!d.ended() && std::chrono::steady_clock::now() < until) {
      ui::pump_messages();
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

TEST_F(StitchJob, TilesOfOnePictureStitchBackIntoIt) {
  const kimage::Dib scene = make_scene(960, 720);
  std::vector<kimage::Dib> tiles = tiles_of(scene);
  StitchSettings settings;
  settings.projection = kStitchPlane;
  ui::Dialog::set_modal_runner(run_to_end);
  std::vector<int> progress;
  StitchOutcome out = run_stitch_under_progress(
      [&](kapp::ProgressJob& job, StitchOutcome& o) {
        std::vector<kimage::Dib*> ptrs;
        for (auto& t : tiles) ptrs.push_back(&t);
        o.result = stitch_with_settings(settings, ptrs, &job);
      },
      nullptr);
  ASSERT_FALSE(out.result.empty());
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.result.bit_count(), 24u);
  EXPECT_NEAR(out.result.width(), 960, 8);
  EXPECT_NEAR(out.result.height(), 720, 8);
  double covered = 0;
  EXPECT_LT(best_error(out.result, scene, &covered), 4.0);
  EXPECT_GT(covered, 0.95);
}

// Eight-pixel blocks of random colours under a soft wave and pixel noise: a texture whose corners
// repeat, as on a stained section.
kimage::Dib block_scene(int w, int h, unsigned seed) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  const std::size_t stride = stride_of(w, 24);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const int gw = w / 8 + 1, gh = h / 8 + 1;
  std::vector<double> blocks(static_cast<std::size_t>(gw * gh * 3));
  for (double& b : blocks) b = unit(rng);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = 0.5 * blocks[static_cast<std::size_t>(((y / 8) * gw + x / 8) * 3 + c)] +
                         0.125 * (std::sin(x * 0.05 + y * 0.03) + 1) + 0.25 * unit(rng);
        d.data()[40 + static_cast<std::size_t>(h - 1 - y) * stride + 3 * static_cast<std::size_t>(x) + c] =
            static_cast<std::uint8_t>(std::clamp(v * 255, 0.0, 255.0));
      }
  return d;
}

// The tiles stitched flat (plane), every other option at its default.
kimage::Dib stitch_flat(std::vector<kimage::Dib>& tiles) {
  std::vector<kimage::Dib*> ptrs;
  for (auto& t : tiles) ptrs.push_back(&t);
  StitchSettings settings;
  settings.projection = kStitchPlane;
  return stitch_with_settings(settings, ptrs, nullptr);
}

// A strip of three small tiles, each overlapping the next by a third, flat (plane) and every other
// option at its default: all three come back (the last one was left out for want of features).
TEST_F(StitchJob, AStripOfSmallTilesStitchesWholeWithTheDefaults) {
  for (const unsigned seed : {5u, 6u}) {
    SCOPED_TRACE(seed);
    const kimage::Dib scene = block_scene(700, 320, seed);
    std::vector<kimage::Dib> tiles;
    for (const int x : {0, 200, 400}) tiles.push_back(crop(scene, x, 0, 300, 320));
    const kimage::Dib pano = stitch_flat(tiles);
    ASSERT_FALSE(pano.empty());
    EXPECT_NEAR(pano.width(), 700, 8);
    EXPECT_NEAR(std::abs(pano.height()), 320, 4);
    double covered = 0;
    EXPECT_LT(best_error(pano, scene, &covered), 6.0);
    EXPECT_GT(covered, 0.95);
  }
}

// scikit-image's sample photographs, as Debian's python3-skimage installs them.
constexpr const char* kSamplePhotos = "/usr/lib/python3/dist-packages/skimage/data/";

// A 24-bit picture as a top-row-first matrix (a copy).
cv::Mat mat_of(const kimage::Dib& d) {
  const std::size_t stride = stride_of(d.width(), 24);
  cv::Mat m(d.height(), d.width(), CV_8UC3);
  for (int y = 0; y < m.rows; ++y)
    std::memcpy(m.ptr(y), d.data() + 40 + static_cast<std::size_t>(m.rows - 1 - y) * stride, m.cols * 3u);
  return m;
}
kimage::Dib dib_of(const cv::Mat& m) {
  kimage::Dib d = kimage::Dib::create(m.cols, m.rows, 24);
  const std::size_t stride = stride_of(m.cols, 24);
  for (int y = 0; y < m.rows; ++y)
    std::memcpy(d.data() + 40 + static_cast<std::size_t>(m.rows - 1 - y) * stride, m.ptr(y), m.cols * 3u);
  return d;
}

// A w x h tile of the photo centred on `centre`, turned by `degrees` about it.
cv::Mat turned_tile(const cv::Mat& photo, cv::Point2d centre, int w, int h, double degrees) {
  cv::Mat to_photo = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), degrees, 1.0);
  to_photo.at<double>(0, 2) += centre.x - w / 2.0;
  to_photo.at<double>(1, 2) += centre.y - h / 2.0;
  cv::Mat tile;
  cv::warpAffine(photo, tile, to_photo, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  return tile;
}

struct PhotoTiles {
  const char* photo;
  int cols, rows;
  double overlap;             // share of a tile its neighbour covers
  std::vector<double> turns;  // degrees, one a tile, row by row
};

// Tiles of several photographs at known places, overlapping by 30 to 40 % and a little turned, stitched
// flat with the defaults: each tile's centre lands where the photo has it (one placement of the
// whole within 2 pixels) and the panorama covers what the tiles cover. Corners placed only to the
// pixel of ORB's coarse levels put the middle one of three tiles 2.3 pixels out.
TEST_F(StitchJob, TilesOfPhotographsLandWhereTheyWereCut) {
  const PhotoTiles cases[] = {
      {"astronaut.png", 2, 1, 0.30, {0, 1.5}},
      {"coffee.png", 3, 1, 0.40, {0, -1.5, 1}},
      {"chelsea.png", 2, 1, 0.35, {0, -1}},
      {"ihc.png", 1, 2, 0.30, {0, 1}},
  };
  constexpr int kMargin = 12;  // room for the turned tiles' corners
  // Each case on its own: a case that stops early leaves the others to run.
  const auto check = [&](const PhotoTiles& c) {
    FennickInfo info{};
    const kimage::Dib read = fennick::open_file(std::string(kSamplePhotos) + c.photo, &info);
    ASSERT_FALSE(read.empty()) << "python3-skimage's sample photographs are missing";
    ASSERT_EQ(read.bit_count(), 24u);
    const cv::Mat photo = mat_of(read);
    const double span_w = photo.cols - 2 * kMargin, span_h = photo.rows - 2 * kMargin;
    const int tw = static_cast<int>(span_w / (c.cols - (c.cols - 1) * c.overlap));
    const int th = static_cast<int>(span_h / (c.rows - (c.rows - 1) * c.overlap));
    std::vector<cv::Point2d> centres;
    std::vector<kimage::Dib> tiles;
    cv::Mat footprint(photo.size(), CV_8U, cv::Scalar(0));
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.cols; ++k) {
        const cv::Point2d centre(kMargin + tw / 2.0 + k * tw * (1 - c.overlap),
                                 kMargin + th / 2.0 + r * th * (1 - c.overlap));
        const double turn = c.turns[static_cast<std::size_t>(r * c.cols + k)];
        centres.push_back(centre);
        tiles.push_back(dib_of(turned_tile(photo, centre, tw, th, turn)));
        const cv::RotatedRect rect(cv::Point2f(centre), cv::Size2f(tw, th), static_cast<float>(-turn));
        cv::Point2f corners[4];
        rect.points(corners);
        std::vector<cv::Point> poly(corners, corners + 4);
        cv::fillConvexPoly(footprint, poly, cv::Scalar(255));
      }
    const kimage::Dib out = stitch_flat(tiles);
    ASSERT_FALSE(out.empty());
    const cv::Mat pano = mat_of(out);
    // Where each tile's centre is in the panorama: the photo's patch there, found.
    constexpr int kPatch = 40;
    std::vector<cv::Point2d> found;
    for (const cv::Point2d& centre : centres) {
      const cv::Rect patch(static_cast<int>(centre.x) - kPatch / 2, static_cast<int>(centre.y) - kPatch / 2, kPatch,
                           kPatch);
      ASSERT_GE(pano.cols, kPatch);
      ASSERT_GE(pano.rows, kPatch);
      cv::Mat score;
      cv::matchTemplate(pano, photo(patch), score, cv::TM_CCOEFF_NORMED);
      double best = 0;
      cv::Point at;
      cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
      EXPECT_GT(best, 0.8) << "tile at " << centre << " not in the panorama";
      found.emplace_back(at.x + kPatch / 2.0 + (centre.x - static_cast<int>(centre.x)),
                         at.y + kPatch / 2.0 + (centre.y - static_cast<int>(centre.y)));
    }
    // The one turn, scale and shift that takes the photo's centres nearest to the found ones: the
    // panorama may be turned as one of its tiles is, and its scale stays within a hundredth.
    cv::Point2d mc, mf;
    for (std::size_t i = 0; i < centres.size(); ++i) mc += centres[i], mf += found[i];
    mc /= static_cast<double>(centres.size()), mf /= static_cast<double>(centres.size());
    double dot = 0, cross = 0, spread = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const cv::Point2d a = centres[i] - mc, b = found[i] - mf;
      dot += a.x * b.x + a.y * b.y, cross += a.x * b.y - a.y * b.x, spread += a.dot(a);
    }
    const double cos_s = dot / spread, sin_s = cross / spread;
    EXPECT_NEAR(std::hypot(cos_s, sin_s), 1.0, 0.01);
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const cv::Point2d a = centres[i] - mc;
      const cv::Point2d placed(mf.x + a.x * cos_s - a.y * sin_s, mf.y + a.x * sin_s + a.y * cos_s);
      EXPECT_LE(cv::norm(placed - found[i]), 2.0) << "tile " << i << " at " << found[i] << ", not " << placed;
    }
    // Filled pixels against the tiles' footprint on the photo, less what of it the photo has black
    // (a blend may or may not leave those black).
    cv::Mat grey, photo_grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(photo, photo_grey, cv::COLOR_BGR2GRAY);
    const double cut = cv::countNonZero(footprint), filled = cv::countNonZero(grey) / cut;
    const double black = cv::countNonZero(footprint & (photo_grey == 0)) / cut;
    EXPECT_GT(filled, 0.98 - black);
    EXPECT_LT(filled, 1.02);
  };
  for (const PhotoTiles& c : cases) {
    SCOPED_TRACE(c.photo);
    check(c);
  }
}

TEST_F(StitchJob, GreyAndDeepTilesKeepTheirFormat) {
  const kimage::Dib colour = make_scene(800, 600, 11);
  for (const unsigned bits : {8u, 48u}) {
    SCOPED_TRACE(bits);
    // The scene's green channel as grey 8, or all three channels times 257 as 16-bit samples.
    kimage::Dib scene = kimage::Dib::create(colour.width(), colour.height(), bits);
    const std::size_t cs = stride_of(colour.width(), 24), ds = stride_of(colour.width(), static_cast<int>(bits));
    std::uint8_t* out = scene.data() + 40 + (bits == 8 ? 1024 : 0);
    if (bits == 8) {
      auto* table = reinterpret_cast<RGBQUAD*>(scene.data() + 40);
      for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    for (int y = 0; y < colour.height(); ++y)
      for (int x = 0; x < colour.width(); ++x) {
        const std::uint8_t* c = colour.data() + 40 + y * cs + x * 3;
        if (bits == 8) out[y * ds + x] = c[1];
        else
          for (int k = 0; k < 3; ++k) {
            const std::uint16_t v = static_cast<std::uint16_t>(c[k] * 257);
            std::memcpy(out + y * ds + x * 6 + k * 2, &v, 2);
          }
      }
    std::vector<kimage::Dib> tiles = tiles_of(scene);
    std::vector<kimage::Dib*> ptrs;
    for (auto& t : tiles) ptrs.push_back(&t);
    StitchSettings settings;
    settings.projection = kStitchPlane;
    const kimage::Dib pano = stitch_with_settings(settings, ptrs, nullptr);
    ASSERT_FALSE(pano.empty());
    EXPECT_EQ(pano.bit_count(), bits);
    EXPECT_NEAR(pano.width(), 800, 8);
  }
  // Mixed formats are refused.
  kimage::Dib grey = kimage::Dib::create(200, 150, 8), rgb = make_scene(200, 150);
  kimage::Dib* mixed[] = {&grey, &rgb};
  EXPECT_TRUE(stitch_with_settings(StitchSettings{}, {mixed[0], mixed[1]}, nullptr).empty());
}

TEST_F(StitchJob, UnrelatedImagesGiveNoPanoramaAndSayWhy) {
  kimage::Dib a = make_scene(300, 200, 1), b = make_scene(300, 200, 2);
  ui::Dialog::set_modal_runner(run_to_end);
  StitchOutcome out = run_stitch_under_progress(
      [&](kapp::ProgressJob& job, StitchOutcome& o) {
        o.result = stitch_with_settings(StitchSettings{}, {&a, &b}, &job);
      },
      nullptr);
  EXPECT_TRUE(out.result.empty());
  EXPECT_FALSE(out.cancelled);
  deliver_stitch(std::move(out), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QLatin1String("stitched")));
}

TEST_F(StitchJob, AnImageGoneBeforeTheCopySaysSoAndRunsNoJob) {
  const kimage::Dib a = make_scene(300, 200, 1);
  bool ran = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) { ran = true; });
  stitch_copies({&a, nullptr}, StitchSettings{}, nullptr);
  EXPECT_FALSE(ran);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QLatin1String("stitched")));
}

TEST_F(StitchJob, CancelMidRunEndsPromptlyWithoutResultOrMessage) {
  const kimage::Dib scene = make_scene(3000, 2200, 5);
  std::vector<kimage::Dib> tiles = tiles_of(scene);
  std::atomic<bool> worker_done{false};
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    d.ClickButton(static_cast<int>(ui::IDCANCEL));
  });
  const auto t0 = std::chrono::steady_clock::now();
  StitchOutcome out = run_stitch_under_progress(
      [&](kapp::ProgressJob& job, StitchOutcome& o) {
        std::vector<kimage::Dib*> ptrs;
        for (auto& t : tiles) ptrs.push_back(&t);
        o.result = stitch_with_settings(StitchSettings{}, ptrs, &job);
        worker_done = true;
      },
      nullptr);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(worker_done);  // the dialog waited for the worker
  EXPECT_TRUE(out.started);
  EXPECT_TRUE(out.cancelled);
  EXPECT_TRUE(out.result.empty());
  EXPECT_LT(took, std::chrono::seconds(10));
  deliver_stitch(std::move(out), nullptr);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
