// The surface plot's drawing control: an OpenGL widget (compatibility profile, fixed-function
// pipeline) that draws the relief of its image with orthographic clip space, 4096 window pixels per
// unit, and optional labelled axes. The dialog owns the parameters' changes; the mesh is rebuilt
// only when a parameter that shapes or colours it changes, so turning the relief costs one draw. A
// build takes up to seconds for a large picture: it runs on a worker, and the relief drawn before
// stays on screen (with a busy cursor) until the new mesh is there.
#pragma once

#include <QOpenGLWidget>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/surface/surface_mesh.h"

class QOpenGLFunctions_1_1;

namespace kanalysis {

// The grey levels (0, 4 .. 252, 255) of one axis glyph filling its box of the glyph map, row by
// row from the top; empty for a character the map has no box for.
std::vector<std::uint8_t> GlyphLevels(char c);

class C3DSurface : public QOpenGLWidget {
 public:
  explicit C3DSurface(const kimage::Dib* image, QWidget* parent = nullptr);
  ~C3DSurface() override;

  SurfaceParams& params() { return params_; }
  const SurfaceParams& params() const { return params_; }
  const SurfaceModel& model() const { return *model_; }
  // Defaults back; the next paint applies the default rotations and builds the glyphs again.
  void ResetParameters();
  // The client width taken at the first paint (the wheel's lower zoom limit uses it).
  int first_paint_width() const { return first_width_; }
  bool has_context() const { return gl_ != nullptr; }
  // Meshes built so far (tests: a rotation must not rebuild).
  int mesh_builds() const { return mesh_builds_; }
  // Whether a mesh is being built, and the thread that built the last one.
  bool building_mesh() const { return building_; }
  std::thread::id mesh_build_thread() const { return build_thread_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void EnsureMesh();
  void MeshBuilt(SurfaceMesh mesh, const SurfaceParams& built_from, std::thread::id thread);
  void BuildGlyphTexture(char c);
  void DrawGlyphText(const char* text, float x, float y, float z, float sx, float sy, float grey);
  void DrawAxes();
  void DrawMesh();

  // The worker's way back: cleared when the widget goes, so a late build is dropped.
  struct Link;
  std::shared_ptr<const SurfaceModel> model_;
  std::shared_ptr<Link> link_;
  SurfaceParams params_;
  SurfaceMesh mesh_;
  std::unique_ptr<SurfaceParams> mesh_params_;  // what the mesh was built from
  int mesh_builds_ = 0;
  bool building_ = false;
  std::thread::id build_thread_;
  bool first_paint_ = true;
  bool glyphs_built_ = false;
  int first_width_ = 0;
  std::map<char, unsigned> textures_;
  QOpenGLFunctions_1_1* gl_ = nullptr;
};

}  // namespace kanalysis
