// The 8-connected objects of a mask found from its runs of set pixels: areas, boxes and centres
// without a label image. Objects come in the order a labelling by 2x2 blocks numbers them (by the
// first block row, then block column, holding one of their pixels), the order of OpenCV's own
// connected components, so counts made either way list their objects alike.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace plexara {

struct MaskObject {
  cv::Rect box;
  std::int64_t area = 0;  // pixels
  double cx = 0, cy = 0;  // mean column and row of its pixels
};

class ObjectRuns {
 public:
  // Objects of the non-zero pixels of an 8-bit one-channel mask.
  explicit ObjectRuns(const cv::Mat& mask);

  const std::vector<MaskObject>& objects() const { return objects_; }
  // Object i's pixels as 255 on zero, the size of its box.
  cv::Mat object_mask(std::size_t i) const;

 private:
  struct Run {
    std::int32_t x0, x1;  // set pixels [x0, x1)
    std::int32_t row;
  };
  std::vector<Run> runs_;
  std::vector<std::uint32_t> order_;  // run indexes grouped by object
  std::vector<std::uint32_t> first_;  // object i's runs: order_[first_[i] .. first_[i + 1])
  std::vector<MaskObject> objects_;
};

}  // namespace plexara
