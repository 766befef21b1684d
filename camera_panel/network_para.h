// A network camera's parameters as the groups reach them through the network-camera library: no
// camera or no such call reads false and writes nothing.
#pragma once

#include "camera_panel/camera_record.h"
#include "kit/outside_libraries.h"

namespace kcam {

// What the camera's record says of parameter n: whether it is served, its range and default.
inline kapp::NetworkOption option_of(const CameraRecord& r, int n) {
  return kapp::network_option(r.net_info.data(), n);
}

inline bool get_para(const CameraRecord& r, int n, int* v) {
  const auto& f = kapp::network_camera_functions();
  return r.network() && f.get_Para && f.get_Para(r.network(), n, v) >= 0;
}

inline void put_para(const CameraRecord& r, int n, int v) {
  const auto& f = kapp::network_camera_functions();
  if (r.network() && f.put_Para) f.put_Para(r.network(), n, v);
}

}  // namespace kcam
