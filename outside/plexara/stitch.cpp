// Offline stitching on OpenCV's stitching blocks: features, pairwise matching, camera estimation,
// bundle adjustment, warping, exposure compensation, seams and blending, in stages that report
// progress and look at the cancel flag between images.
#include <algorithm>
#include <cmath>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/camera.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/warpers.hpp>
#include <opencv2/stitching/warpers.hpp>

#include "outside/plexara/bridge.h"
#include "outside/plexara/plexara.h"

using namespace plexara;
namespace cd = cv::detail;

namespace {

// Registration, seam and blending resolutions (megapixels); composition at full size.
constexpr double kRegistrationMegapixels = 0.6;
constexpr double kSeamMegapixels = 0.1;
// Deep pictures are blended at this many levels (the blender works in 16-bit signed steps and its
// pyramid differences must not overflow).
constexpr double kDeepBlendMax = 8191.0;
// The most a pair's transform may grow or shrink areas (and its inverse the least) to count as a
// match: tiles of one scene are at nearly one scale, and a fit that squeezes one tile towards a
// point (matches that all land on a few repeated keypoints) is no match at all.
constexpr double kMostPairAreaScale = 9.0;
// The least contrast of a corner (ORB's FAST threshold; its default is 20): the smooth parts of a
// photograph (sky, fur, a stained background) have too few corners above the default for a narrow
// overlap to match. The strongest corners are kept first, so a textured picture keeps its own.
constexpr int kCornerContrast = 10;
// ORB's patch and border, pixels on the level a corner is found (its default); a keypoint's size
// is this on its level.
constexpr int kOrbPatch = 31;
// Half the window, in pixels, in which a corner is placed to a fraction of a pixel.
constexpr int kCornerWindow = 4;

struct Cancelled {};

// ORB places a corner found on a coarse level of its pyramid only to that level's pixels: each one
// moved to where the corner lies on the registration picture itself, to a tenth of a pixel, unless
// that is farther than its level's pixel (then it was no corner there).
void refine_keypoints(const cv::Mat& work, std::vector<cv::KeyPoint>& keypoints) {
  if (keypoints.empty()) return;
  cv::Mat grey;
  if (work.channels() == 3) cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
  else grey = work;
  std::vector<cv::Point2f> at;
  cv::KeyPoint::convert(keypoints, at);
  const std::vector<cv::Point2f> found = at;
  cv::cornerSubPix(grey, at, cv::Size(kCornerWindow, kCornerWindow), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.1));
  for (std::size_t i = 0; i < keypoints.size(); ++i) {
    const float level_pixel = std::max(1.0f, keypoints[i].size / kOrbPatch);
    if (cv::norm(at[i] - found[i]) <= level_pixel) keypoints[i].pt = at[i];
  }
}

// Drops the pairs whose transform is degenerate (see kMostPairAreaScale), both ways: kept, one of
// them would pull the other tiles out of place in the bundle adjustment.
void drop_degenerate_pairs(std::vector<cd::MatchesInfo>& pairwise) {
  for (cd::MatchesInfo& p : pairwise) {
    if (p.H.empty()) continue;
    cv::Mat h;
    p.H.convertTo(h, CV_64F);
    const double w = h.at<double>(2, 2);
    const double area = (h.at<double>(0, 0) * h.at<double>(1, 1) - h.at<double>(0, 1) * h.at<double>(1, 0)) / (w * w);
    if (std::abs(area) > 1 / kMostPairAreaScale && std::abs(area) < kMostPairAreaScale) continue;
    p.confidence = 0;
    p.num_inliers = 0;
    p.H.release();
  }
}

class Run {
 public:
  Run(TrevoProgressFn progress, void* target, const std::atomic<int>* cancel)
      : progress_(progress), target_(target), cancel_(cancel) {}
  void step(int percent) {
    if (cancel_ && cancel_->load() != 0) throw Cancelled{};
    percent = std::clamp(percent, 0, 100);
    if (progress_ && percent != last_) progress_(target_, percent);
    last_ = percent;
  }

 private:
  TrevoProgressFn progress_;
  void* target_;
  const std::atomic<int>* cancel_;
  int last_ = -1;
};

cv::Ptr<cv::WarperCreator> warper_for(int projection) {
  switch (projection) {
    case kStitchPlane: return cv::makePtr<cv::AffineWarper>();
    case kStitchSpherical: return cv::makePtr<cv::SphericalWarper>();
    case kStitchFisheye: return cv::makePtr<cv::FisheyeWarper>();
    case kStitchStereographic: return cv::makePtr<cv::StereographicWarper>();
    case kStitchMercator: return cv::makePtr<cv::MercatorWarper>();
    case kStitchTransverseMercator: return cv::makePtr<cv::TransverseMercatorWarper>();
    default: return cv::makePtr<cv::CylindricalWarper>();
  }
}

cv::Ptr<cd::SeamFinder> seam_finder_for(int kind) {
  switch (kind) {
    case kStitchSeamNone: return cv::makePtr<cd::NoSeamFinder>();
    case kStitchSeamVoronoi: return cv::makePtr<cd::VoronoiSeamFinder>();
    case kStitchSeamGraphCutColorGrad:
      return cv::makePtr<cd::GraphCutSeamFinder>(cd::GraphCutSeamFinderBase::COST_COLOR_GRAD);
    default: return cv::makePtr<cd::GraphCutSeamFinder>(cd::GraphCutSeamFinderBase::COST_COLOR);
  }
}

cv::Ptr<cd::ExposureCompensator> compensator_for(int kind) {
  switch (kind) {
    case kStitchExposureNone: return cd::ExposureCompensator::createDefault(cd::ExposureCompensator::NO);
    case kStitchExposureGain: return cd::ExposureCompensator::createDefault(cd::ExposureCompensator::GAIN);
    default: return cd::ExposureCompensator::createDefault(cd::ExposureCompensator::GAIN_BLOCKS);
  }
}

// The compensator's gains applied to any depth (its own apply takes 8-bit pictures only): one gain
// per picture, or a block map stretched over it.
void apply_gains(const cv::Mat& gains, cv::Mat& image) {
  if (gains.empty()) return;
  if (gains.total() == 1) {
    image.convertTo(image, -1, gains.at<double>(0));
    return;
  }
  if (gains.rows == 1 && gains.cols == 3 && gains.type() == CV_64F) {  // per channel
    cv::multiply(image, cv::Scalar(gains.at<double>(0), gains.at<double>(1), gains.at<double>(2)), image);
    return;
  }
  cv::Mat map, map3;
  cv::resize(gains, map, image.size(), 0, 0, cv::INTER_LINEAR);
  map.convertTo(map, CV_32F);
  cv::merge(std::vector<cv::Mat>{map, map, map}, map3);
  cv::Mat f;
  image.convertTo(f, CV_32F);
  cv::multiply(f, map3, f);
  f.convertTo(image, image.type());
}

}  // namespace

Dib trevo_stitch(int projection, int reserved, int seam_finder, int exposure_compensation, int bundle_adjust,
                 int match_confidence, int panorama_confidence, int blend_strength, int match_strength,
                 Dib* const* images, int count, int direction, TrevoProgressFn progress, void* progress_target,
                 const std::atomic<int>* cancel) {
  (void)reserved;
  if (!images || count < 2) return {};
  std::vector<Pixels> inputs;
  for (int i = 0; i < count; ++i) {
    const Pixels px = pixels_of(static_cast<const Dib*>(images[i]));
    if (px.format == Format::None || px.view.width < 8 || px.view.height < 8) return {};
    if (!inputs.empty() && (px.format != inputs[0].format || px.view.bits != inputs[0].view.bits)) return {};
    inputs.push_back(px);
  }
  const Format format = inputs[0].format;
  Run run(progress, progress_target, cancel);
  Dib out;
  const bool plane = projection == kStitchPlane;
  const int r = guarded([&] {
    try {
      const int n = count;
      // 8-bit colour copies for registration, seams and exposure; the composing copies keep depth.
      std::vector<cv::Mat> full8(n), full(n);
      for (int i = 0; i < n; ++i) {
        const cv::Mat m = inputs[i].wrap();
        if (format == Format::Grey8) cv::cvtColor(m, full8[i], cv::COLOR_GRAY2BGR);
        else if (format == Format::Deep) m.convertTo(full8[i], CV_8U, 255.0 / inputs[i].max_value);
        else full8[i] = m;
        if (format == Format::Deep) m.convertTo(full[i], CV_16S, kDeepBlendMax / inputs[i].max_value);
        else full[i] = full8[i];
      }
      run.step(2);

      // Features at the registration resolution; more of them with a higher match strength. At
      // the default strength (25) there are enough for a third of a small tile's overlap to pass
      // the default panorama confidence: with half as many the last of three 300-pixel tiles cut
      // from one picture was left out. With this many, large tiles of fine texture also give
      // degenerate pairs, which are dropped after the matching.
      const int features_wanted = 500 + 20 * std::clamp(match_strength, 0, 100);
      cv::Ptr<cv::Feature2D> finder =
          cv::ORB::create(features_wanted, 1.2f, 8, kOrbPatch, 0, 2, cv::ORB::HARRIS_SCORE, kOrbPatch, kCornerContrast);
      std::vector<cd::ImageFeatures> features(n);
      std::vector<cv::Mat> seam_images(n);
      std::vector<double> work_scales(n), seam_scales(n);
      double work_scale = 1, seam_scale = 1;
      {
        const double area = static_cast<double>(full8[0].size().area());
        work_scale = std::min(1.0, std::sqrt(kRegistrationMegapixels * 1e6 / area));
        seam_scale = std::min(1.0, std::sqrt(kSeamMegapixels * 1e6 / area));
      }
      for (int i = 0; i < n; ++i) {
        cv::Mat work;
        cv::resize(full8[i], work, cv::Size(), work_scale, work_scale, cv::INTER_LINEAR_EXACT);
        cd::computeImageFeatures(finder, work, features[i]);
        refine_keypoints(work, features[i].keypoints);
        features[i].img_idx = i;
        cv::resize(full8[i], seam_images[i], cv::Size(), seam_scale, seam_scale, cv::INTER_LINEAR_EXACT);
        run.step(2 + 18 * (i + 1) / n);
      }

      // Pairwise matching. The confidence slider's default (65) is the matcher's usual 0.3.
      const float conf = static_cast<float>(std::clamp(match_confidence, 1, 100)) * 0.3f / 65.0f;
      std::vector<cd::MatchesInfo> pairwise;
      cv::Ptr<cd::FeaturesMatcher> matcher;
      if (plane) matcher = cv::makePtr<cd::AffineBestOf2NearestMatcher>(false, false, conf);
      else matcher = cv::makePtr<cd::BestOf2NearestMatcher>(false, conf);
      (*matcher)(features, pairwise);
      matcher->collectGarbage();
      drop_degenerate_pairs(pairwise);
      run.step(28);

      const double conf_thresh = std::clamp(panorama_confidence, 1, 100) / 100.0;
      std::vector<int> kept = cd::leaveBiggestComponent(features, pairwise, static_cast<float>(conf_thresh));
      if (kept.size() < 2) return -1;
      std::vector<cv::Mat> full_kept, full8_kept, seam_kept;
      for (int k : kept) {
        full_kept.push_back(full[k]);
        full8_kept.push_back(full8[k]);
        seam_kept.push_back(seam_images[k]);
      }
      const int m = static_cast<int>(kept.size());

      // Cameras: affine motions for a flat scene (plane), rotations otherwise.
      std::vector<cd::CameraParams> cameras;
      cv::Ptr<cd::Estimator> estimator;
      if (plane) estimator = cv::makePtr<cd::AffineBasedEstimator>();
      else estimator = cv::makePtr<cd::HomographyBasedEstimator>();
      if (!(*estimator)(features, pairwise, cameras)) return -1;
      for (auto& c : cameras) c.R.convertTo(c.R, CV_32F);
      cv::Ptr<cd::BundleAdjusterBase> adjuster;
      if (plane) adjuster = cv::makePtr<cd::BundleAdjusterAffinePartial>();
      else if (bundle_adjust == kStitchBundleReprojection) adjuster = cv::makePtr<cd::BundleAdjusterReproj>();
      else adjuster = cv::makePtr<cd::BundleAdjusterRay>();
      adjuster->setConfThresh(conf_thresh);
      if (!(*adjuster)(features, pairwise, cameras)) return -1;
      run.step(34);
      if (!plane && direction != kStitchStraightenNone) {
        std::vector<cv::Mat> rmats;
        for (auto& c : cameras) rmats.push_back(c.R.clone());
        cd::waveCorrect(rmats, direction == kStitchStraightenVertical ? cd::WAVE_CORRECT_VERT : cd::WAVE_CORRECT_HORIZ);
        for (int i = 0; i < m; ++i) cameras[i].R = rmats[i];
      }
      std::vector<double> focals;
      for (const auto& c : cameras) focals.push_back(c.focal);
      std::sort(focals.begin(), focals.end());
      const double warped_scale = focals.size() % 2 ? focals[focals.size() / 2]
                                                    : (focals[focals.size() / 2 - 1] + focals[focals.size() / 2]) / 2;
      if (!(warped_scale > 0) || !std::isfinite(warped_scale)) return -1;

      // Seams and exposure at the seam resolution.
      const cv::Ptr<cv::WarperCreator> creator = warper_for(projection);
      const double seam_work_aspect = seam_scale / work_scale;
      cv::Ptr<cd::RotationWarper> warper = creator->create(static_cast<float>(warped_scale * seam_work_aspect));
      std::vector<cv::Point> corners(m);
      std::vector<cv::UMat> masks_warped(m), images_warped(m);
      std::vector<cv::Size> sizes(m);
      for (int i = 0; i < m; ++i) {
        cv::Mat_<float> K;
        cameras[i].K().convertTo(K, CV_32F);
        K(0, 0) *= static_cast<float>(seam_work_aspect);
        K(0, 2) *= static_cast<float>(seam_work_aspect);
        K(1, 1) *= static_cast<float>(seam_work_aspect);
        K(1, 2) *= static_cast<float>(seam_work_aspect);
        corners[i] =
            warper->warp(seam_kept[i], K, cameras[i].R, cv::INTER_LINEAR, cv::BORDER_REFLECT, images_warped[i]);
        sizes[i] = images_warped[i].size();
        cv::UMat mask(seam_kept[i].size(), CV_8U, cv::Scalar::all(255));
        warper->warp(mask, K, cameras[i].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, masks_warped[i]);
      }
      run.step(38);
      cv::Ptr<cd::ExposureCompensator> compensator = compensator_for(exposure_compensation);
      compensator->feed(corners, images_warped, masks_warped);
      std::vector<cv::Mat> gains;
      compensator->getMatGains(gains);
      run.step(42);
      std::vector<cv::UMat> images_warped_f(m);
      for (int i = 0; i < m; ++i) images_warped[i].convertTo(images_warped_f[i], CV_32F);
      seam_finder_for(seam_finder)->find(images_warped_f, corners, masks_warped);
      images_warped.clear();
      images_warped_f.clear();
      run.step(50);

      // Composition at full size.
      const double compose_work_aspect = 1.0 / work_scale;
      const float compose_scale = static_cast<float>(warped_scale * compose_work_aspect);
      warper = creator->create(compose_scale);
      for (int i = 0; i < m; ++i) {
        cameras[i].focal *= compose_work_aspect;
        cameras[i].ppx *= compose_work_aspect;
        cameras[i].ppy *= compose_work_aspect;
        cv::Mat K;
        cameras[i].K().convertTo(K, CV_32F);
        const cv::Rect roi = warper->warpRoi(full_kept[i].size(), K, cameras[i].R);
        corners[i] = roi.tl();
        sizes[i] = roi.size();
      }
      cv::Ptr<cd::Blender> blender;
      const cv::Rect dst = cd::resultRoi(corners, sizes);
      const double blend_width =
          std::sqrt(static_cast<double>(dst.area())) * std::clamp(blend_strength, 0, 100) / 100.0;
      if (blend_width < 1) {
        blender = cd::Blender::createDefault(cd::Blender::NO, false);
      } else {
        auto mb = cv::makePtr<cd::MultiBandBlender>(false);
        mb->setNumBands(std::max(1, static_cast<int>(std::ceil(std::log(blend_width) / std::log(2.0))) - 1));
        blender = mb;
      }
      blender->prepare(corners, sizes);
      for (int i = 0; i < m; ++i) {
        cv::Mat K;
        cameras[i].K().convertTo(K, CV_32F);
        cv::Mat warped, mask_warped, warped_s;
        warper->warp(full_kept[i], K, cameras[i].R, cv::INTER_LINEAR, cv::BORDER_REFLECT, warped);
        const cv::Mat mask(full_kept[i].size(), CV_8U, cv::Scalar::all(255));
        warper->warp(mask, K, cameras[i].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, mask_warped);
        if (static_cast<std::size_t>(i) < gains.size()) apply_gains(gains[i], warped);
        warped.convertTo(warped_s, CV_16S);
        cv::Mat seam_mask, dilated;
        cv::dilate(masks_warped[i], dilated, cv::Mat());
        cv::resize(dilated, seam_mask, mask_warped.size(), 0, 0, cv::INTER_LINEAR_EXACT);
        mask_warped = seam_mask & mask_warped;
        blender->feed(warped_s, mask_warped, corners[i]);
        run.step(50 + 45 * (i + 1) / m);
      }
      cv::Mat result, result_mask;
      blender->blend(result, result_mask);
      run.step(97);
      if (result.empty()) return -1;

      cv::Mat final_rows;
      if (format == Format::Deep) {
        result.convertTo(final_rows, CV_16U, inputs[0].max_value / kDeepBlendMax);
      } else {
        result.convertTo(final_rows, CV_8U);
        if (format == Format::Grey8) cv::cvtColor(final_rows, final_rows, cv::COLOR_BGR2GRAY);
      }
      final_rows.setTo(cv::Scalar::all(0), result_mask == 0);
      out = make_dib(final_rows.cols, final_rows.rows, inputs[0].view.bits, inputs[0].view.hdr);
      if (!out) return -2;
      write_rows(final_rows, pixels_of(&out));
      run.step(100);
      return 0;
    } catch (const Cancelled&) {
      return -1;
    }
  });
  if (r < 0) return {};
  return out;
}
