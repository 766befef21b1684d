#include "outside/plexara/object_runs.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace plexara {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
bool has_zero_byte(std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

// Union-find over runs; the smaller index stays the root, so a root is its object's first run.
std::uint32_t find(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

void unite(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
  a = find(parent, a);
  b = find(parent, b);
  if (a < b) parent[b] = a;
  else if (b < a) parent[a] = b;
}

}  // namespace

ObjectRuns::ObjectRuns(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  const int w = mask.cols, h = mask.rows;
  // Most of a count's mask is background: it is skipped eight bytes at a time.
  std::vector<std::size_t> row_start(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) {
    row_start[static_cast<std::size_t>(y)] = runs_.size();
    const std::uint8_t* p = mask.ptr<std::uint8_t>(y);
    int x = 0;
    while (x < w) {
      while (x + 8 <= w && load8(p + x) == 0) x += 8;
      while (x < w && p[x] == 0) ++x;
      if (x >= w) break;
      const int start = x;
      while (x + 8 <= w && !has_zero_byte(load8(p + x))) x += 8;
      while (x < w && p[x] != 0) ++x;
      runs_.push_back({start, x, y});
    }
  }
  row_start[static_cast<std::size_t>(h)] = runs_.size();

  std::vector<std::uint32_t> parent(runs_.size());
  std::iota(parent.begin(), parent.end(), 0u);
  for (int y = 1; y < h; ++y) {
    std::size_t i = row_start[static_cast<std::size_t>(y) - 1], j = row_start[static_cast<std::size_t>(y)];
    const std::size_t i_end = j, j_end = row_start[static_cast<std::size_t>(y) + 1];
    // Runs of neighbouring rows touch when they overlap or meet at a corner.
    while (i < i_end && j < j_end) {
      const Run& a = runs_[i];
      const Run& b = runs_[j];
      if (a.x1 < b.x0) {
        ++i;
      } else if (b.x1 < a.x0) {
        ++j;
      } else {
        unite(parent, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
        if (a.x1 <= b.x1) ++i;
        else ++j;
      }
    }
  }

  // Objects numbered by their first run (the root), then put in block order. A run's parent is an
  // earlier run of its object, whose entry already holds the object's number when the run is met:
  // one pass in order turns the parents into object numbers in place.
  std::vector<std::uint32_t>& object_of = parent;
  struct Sums {
    std::uint64_t key = ~0ull;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::uint64_t area = 0, sx = 0, sy = 0;
    std::uint32_t runs = 0;
  };
  std::vector<Sums> sums;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    const Run& run = runs_[r];
    if (parent[r] == r) {
      object_of[r] = static_cast<std::uint32_t>(sums.size());
      Sums s;
      s.left = run.x0;
      s.right = run.x1 - 1;
      s.top = s.bottom = run.row;
      sums.push_back(s);
    } else {
      object_of[r] = object_of[parent[r]];
    }
    Sums& s = sums[object_of[r]];
    const std::uint64_t n = static_cast<std::uint64_t>(run.x1 - run.x0);
    s.key = std::min(s.key, (static_cast<std::uint64_t>(run.row >> 1) << 32) | static_cast<std::uint32_t>(run.x0 >> 1));
    s.left = std::min(s.left, run.x0);
    s.right = std::max(s.right, run.x1 - 1);
    s.bottom = std::max(s.bottom, run.row);
    s.area += n;
    s.sx += (static_cast<std::uint64_t>(run.x0) + static_cast<std::uint64_t>(run.x1) - 1) * n / 2;
    s.sy += static_cast<std::uint64_t>(run.row) * n;
    ++s.runs;
  }

  std::vector<std::uint32_t> rank(sums.size());
  std::iota(rank.begin(), rank.end(), 0u);
  std::sort(rank.begin(), rank.end(), [&](std::uint32_t a, std::uint32_t b) { return sums[a].key < sums[b].key; });
  std::vector<std::uint32_t> place(sums.size());  // object number -> position in block order
  objects_.resize(sums.size());
  first_.assign(sums.size() + 1, 0);
  for (std::size_t k = 0; k < rank.size(); ++k) {
    const Sums& s = sums[rank[k]];
    place[rank[k]] = static_cast<std::uint32_t>(k);
    MaskObject& m = objects_[k];
    m.box = cv::Rect(s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1);
    m.area = static_cast<std::int64_t>(s.area);
    m.cx = static_cast<double>(s.sx) / static_cast<double>(s.area);
    m.cy = static_cast<double>(s.sy) / static_cast<double>(s.area);
    first_[k + 1] = first_[k] + s.runs;
  }
  order_.resize(runs_.size());
  std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
  for (std::size_t r = 0; r < runs_.size(); ++r) order_[next[place[object_of[r]]]++] = static_cast<std::uint32_t>(r);
}

cv::Mat ObjectRuns::object_mask(std::size_t i) const {
  const cv::Rect& box = objects_[i].box;
  cv::Mat m(box.height, box.width, CV_8U, cv::Scalar(0));
  for (std::uint32_t k = first_[i]; k < first_[i + 1]; ++k) {
    const Run& r = runs_[order_[k]];
    std::memset(m.ptr<std::uint8_t>(r.row - box.y) + (r.x0 - box.x), 255, static_cast<std::size_t>(r.x1 - r.x0));
  }
  return m;
}

}  // namespace plexara
