/*
 * Draws the relief through fixed-function OpenGL and keeps the slow work off the UI thread. A
 * paint sets the matrices, draws the axes if asked and then the mesh; when the parameters no
 * longer match those the mesh was built from, it starts a detached worker. The worker takes copies
 * and shared pointers, and its result comes back as a queued call that stores the mesh and
 * repaints. Mesh, parameters and textures are touched on the UI thread alone; the link object,
 * shared with the worker, carries the lock, the stop flag and the way back. Glyph textures wait
 * for a paint because they need a current context.
 */
#include "analysis/surface/surface_widget.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions_1_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QPainterPath>
#include <QSurfaceFormat>
#include <QThread>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "kit/globals.h"
#include "kit/shell_dialogs.h"

namespace kanalysis {

namespace {

// The tick numbers and axis letters draw from this set; a character missing here gets no texture
// and would show as a plain quad.
constexpr char kGlyphChars[] = "0123456789XYZ";
constexpr float kPlateGrey = 0.46875f, kTickGrey = 0.90625f, kLabelGrey = 0.46875f;
constexpr int kGlyphPixelSize = 48;
// Compared with the box's size after its rows are padded to 4 bytes: 255 x 255 gives 256 * 255 =
// 65280 and fits, 256 x 256 gives 65536 and does not.
constexpr std::size_t kGlyphMaxBytes = 65535;
// Grey-level glyph outlines come in 65 levels; the top one is full white.
constexpr int kGlyphLevels = 64;

const kapp::PlotGlyph& glyph(char c) { return kapp::shell_globals().plot_glyphs[c]; }

// The parameters that change the mesh's vertices or colours (not the view of it).
bool same_mesh(const SurfaceParams& a, const SurfaceParams& b) {
  // Light settings count only while lighting is on, so moving the light of an unlit relief costs
  // no build. A new parameter that the build reads must be added here, or the old mesh stays on
  // screen.
  return a.column_step == b.column_step && a.row_step == b.row_step && a.mode == b.mode &&
         a.true_color == b.true_color && a.lighting == b.lighting &&
         (!a.lighting ||
          (a.ambient == b.ambient && a.diffuse == b.diffuse && a.specular == b.specular && a.shininess == b.shininess &&
           std::memcmp(a.light, b.light, sizeof a.light) == 0 && std::memcmp(a.eye, b.eye, sizeof a.eye) == 0));
}

// The model reads every pixel of the picture (seconds for a large one on a busy machine): on the UI
// thread it is made on a worker behind the progress road, whose modal dialog keeps the picture as it
// is meanwhile.
std::shared_ptr<const SurfaceModel> make_model(const kimage::Dib* image) {
  const auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return std::make_shared<SurfaceModel>(image);
  std::shared_ptr<const SurfaceModel> model;
  kapp::run_with_progress_if_long([&](kapp::ProgressJob&) { model = std::make_shared<SurfaceModel>(image); },
                                  QApplication::activeWindow());
  // The job may have left the pointer empty; a model without an image takes its place, so model_
  // is never null and the constructor can ask it for defaults.
  return model ? model : std::make_shared<SurfaceModel>(nullptr);
}

}  // namespace

// Held by shared_ptr from both sides, so it outlives whichever ends first. The mutex guards
// `surface` and `running`; `stop` is atomic because the build polls it without the lock.
struct C3DSurface::Link {
  std::mutex mutex;
  std::condition_variable ended;
  C3DSurface* surface = nullptr;
  bool running = false;
  std::atomic<bool> stop{false};
};

C3DSurface::C3DSurface(const kimage::Dib* image, QWidget* parent)
    : QOpenGLWidget(parent), model_(make_model(image)), link_(std::make_shared<Link>()) {
  link_->surface = this;
  params_ = model_->DefaultParams();
  QSurfaceFormat f = format();
  f.setRenderableType(QSurfaceFormat::OpenGL);
  // The drawing uses glBegin, the matrix stack, client arrays and GL_QUADS, none of which a core
  // profile offers.
  f.setProfile(QSurfaceFormat::CompatibilityProfile);
  f.setDepthBufferSize(24);
  f.setRedBufferSize(8), f.setGreenBufferSize(8), f.setBlueBufferSize(8);
  setFormat(f);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

C3DSurface::~C3DSurface() {
  {
    // The build reads the picture, which goes with the dialog: it stops within a grid row.
    std::unique_lock<std::mutex> lock(link_->mutex);
    link_->surface = nullptr;
    link_->stop.store(true);
    // The wait releases the mutex, which the worker needs to clear `running`. With no build under
    // way it returns at once.
    link_->ended.wait(lock, [&] { return !link_->running; });
  }
  if (gl_ && !textures_.empty()) {
    // Texture names can be deleted only with their context current; the base class still has it at
    // this point.
    makeCurrent();
    for (auto& [c, name] : textures_) gl_->glDeleteTextures(1, &name);
    doneCurrent();
  }
}

void C3DSurface::ResetParameters() {
  params_ = model_->DefaultParams();
  // The default angles are 0, and the next paint adds the starting ones. The glyphs are only
  // marked, since no context need be current here; the mesh stays if its own parameters come out
  // the same.
  first_paint_ = true;
  glyphs_built_ = false;
  update();
}

void C3DSurface::initializeGL() {
  // Without a context (no OpenGL at all) painting draws nothing and says nothing.
  if (context()) gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_1>(context());
}

void C3DSurface::EnsureMesh() {
  // One build runs at a time. If the column step goes from 10 to 5 and, during that build, to 2,
  // the mesh for 5 arrives first; the paint it causes finds 5 against 2 and builds again.
  if (building_ || (mesh_params_ && same_mesh(*mesh_params_, params_))) return;
  building_ = true;
  setCursor(Qt::BusyCursor);
  {
    // Set before the thread exists: were the worker to set it, the destructor could see false and
    // let the picture go just before the build starts reading it.
    const std::lock_guard<std::mutex> lock(link_->mutex);
    link_->running = true;
  }
  std::thread([link = link_, model = model_, p = params_] {
    // Runs without the lock, so the destructor can get in to set the stop flag. The shared_ptr
    // lets the queued call carry a pointer instead of copying the arrays.
    auto mesh = std::make_shared<SurfaceMesh>(model->Build(p, &link->stop));
    // Held until the call is queued: the destructor cannot finish its wait before this lock is
    // released, so the widget is still there while its pointer is used.
    const std::lock_guard<std::mutex> lock(link->mutex);
    link->running = false;
    link->ended.notify_all();
    if (!link->surface) return;
    // Queued to the widget: dropped by Qt when the widget goes before it is delivered.
    QMetaObject::invokeMethod(
        link->surface,
        [s = link->surface, mesh, p, thread = std::this_thread::get_id()] { s->MeshBuilt(std::move(*mesh), p, thread); },
        Qt::QueuedConnection);
  }).detach();
}

void C3DSurface::MeshBuilt(SurfaceMesh mesh, const SurfaceParams& built_from, std::thread::id thread) {
  mesh_ = std::move(mesh);
  // Keeps the parameters the worker started from, not the present ones; the difference is how the
  // next paint notices a change made meanwhile.
  mesh_params_ = std::make_unique<SurfaceParams>(built_from);
  ++mesh_builds_;
  build_thread_ = thread;
  building_ = false;
  unsetCursor();
  // A change made meanwhile starts the next build at this paint.
  update();
}

std::vector<std::uint8_t> GlyphLevels(char c) {
  const kapp::PlotGlyph& g = glyph(c);
  if (g.width <= 0 || g.height <= 0) return {};
  QImage img(g.width, g.height, QImage::Format_Grayscale8);
  img.fill(0);
  {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kGlyphPixelSize);
    font.setWeight(QFont::Medium);
    QPainterPath outline;
    outline.addText(0, 0, font, QString(QChar(c)));
    // The glyph map's boxes are fixed; the font here has its own metrics, so its outline is fitted
    // to the box (drawn at its own size, a wide glyph would lose its right part).
    const QRectF ink = outline.boundingRect();
    if (ink.width() > 0 && ink.height() > 0) {
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      // The transforms act on the outline in reverse order: its top-left corner moves to the
      // origin first, then it is stretched. Ink 24 wide in a box 30 wide is scaled by 1.25.
      p.scale(g.width / ink.width(), g.height / ink.height());
      p.translate(-ink.topLeft());
      p.fillPath(outline, Qt::white);
    }
  }
  std::vector<std::uint8_t> levels(static_cast<std::size_t>(g.width) * g.height);
  for (int y = 0; y < g.height; ++y) {
    // QImage pads its rows to 4 bytes while `levels` is packed, so each row is fetched by its own
    // pointer.
    const uchar* r = img.constScanLine(y);
    for (int x = 0; x < g.width; ++x) {
      // Rounds 0..255 to 0..64, then spreads it by 4: 128 gives level 32 and 128 again, 253 gives
      // 63 and 252. Level 64 would be 256, too much for a byte, hence 255.
      const int level = (r[x] * kGlyphLevels + 127) / 255;
      levels[static_cast<std::size_t>(y) * g.width + x] =
          static_cast<std::uint8_t>(level >= kGlyphLevels ? 255 : level * 4);
    }
  }
  return levels;
}

void C3DSurface::BuildGlyphTexture(char c) {
  const kapp::PlotGlyph& g = glyph(c);
  if (g.width <= 0 || g.height <= 0) return;
  const std::size_t stride = (static_cast<std::size_t>(g.width) + 3) & ~std::size_t{3};
  if (stride * g.height > kGlyphMaxBytes) return;  // drawn as an untextured quad
  const std::vector<std::uint8_t> levels = GlyphLevels(c);
  GLuint name = 0;
  gl_->glGenTextures(1, &name);
  gl_->glBindTexture(GL_TEXTURE_2D, name);
  // The rows are packed; with the default alignment of 4, a box whose width is no multiple of 4
  // would come out skewed.
  gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, g.width, g.height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                    levels.data());
  gl_->glBindTexture(GL_TEXTURE_2D, 0);
  // After a parameter reset the character already has a texture; its name must be freed before it
  // is overwritten.
  if (auto old = textures_.find(c); old != textures_.end()) gl_->glDeleteTextures(1, &old->second);
  textures_[c] = name;
}

void C3DSurface::DrawGlyphText(const char* text, float x, float y, float z, float sx, float sy, float grey) {
  gl_->glEnable(GL_TEXTURE_2D);
  gl_->glEnable(GL_BLEND);
  // Source times itself plus target times (1 - source): a black texel leaves the background as it
  // is, so the glyph's box does not show. A white texel at grey 0.46875 over white gives about
  // 0.75.
  gl_->glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
  for (const char* p = text; *p; ++p) {
    const kapp::PlotGlyph& g = glyph(*p);
    const auto t = textures_.find(*p);
    gl_->glBindTexture(GL_TEXTURE_2D, t != textures_.end() ? t->second : 0);
    const float x0 = x + g.left * sx, x1 = x0 + g.width * sx;
    // `y` is the baseline: a glyph 40 high with top 36 reaches 4 pixels below it and 36 above,
    // scaled by sy. The texture's first row is the glyph's top, so t = 0 goes to y1.
    const float y0 = y - (g.height - g.top) * sy, y1 = y0 + g.height * sy;
    gl_->glColor3f(grey, grey, grey);
    gl_->glBegin(GL_QUADS);
    gl_->glTexCoord2f(0, 0), gl_->glVertex3f(x0, y1, z);
    gl_->glTexCoord2f(0, 1), gl_->glVertex3f(x0, y0, z);
    gl_->glTexCoord2f(1, 1), gl_->glVertex3f(x1, y0, z);
    gl_->glTexCoord2f(1, 0), gl_->glVertex3f(x1, y1, z);
    gl_->glEnd();
    // The advance is in 64ths of a pixel and tightened to 80 percent: 1920 is 30 pixels, so the
    // next character starts 24 further on, times sx.
    x += g.advance / 64.0f * sx * 0.8f;
  }
  gl_->glBindTexture(GL_TEXTURE_2D, 0);
  gl_->glDisable(GL_TEXTURE_2D);
  gl_->glDisable(GL_BLEND);
}

void C3DSurface::DrawAxes() {
  const SurfaceStats& st = model_->stats();
  const float w = static_cast<float>(st.width), h = static_cast<float>(st.height);
  // Major tick spacing: a tenth of the larger side, down to one significant digit.
  int c = std::max(st.width, st.height) / 10;
  int magnitude = 1;
  while (magnitude * 10 <= c) magnitude *= 10;
  // For a larger side of 1920, 192 becomes 100; for 2592, 259 becomes 200. A side under 10 gives
  // 0, raised to 1 because the tick loops would never advance otherwise.
  c = std::max(1, c - c % magnitude);
  const kapp::PlotGlyph& gx = glyph('X');
  const float sx = gx.width ? c * 0.1f / gx.width : 1, sy = gx.height ? 9.8f / gx.height : 1;
  const float plate_angle = static_cast<float>(26.25 - 0.375 * params_.tilt);

  gl_->glEnable(GL_LINE_SMOOTH);
  gl_->glEnable(GL_POLYGON_SMOOTH);
  gl_->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  gl_->glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  gl_->glEnable(GL_BLEND);
  gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl_->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  auto tick = [&](float x, float y0, float y1) {
    gl_->glVertex3f(x, y0, 0);
    gl_->glVertex3f(x, y1, 0);
  };
  // One flat axis along x of the given length: plate, three tick sizes, its letter and numbers.
  auto flat_axis = [&](float length, const char* letter) {
    // The rotation stays on the matrix, so each call sits between a push and a pop.
    gl_->glRotatef(plate_angle, 1, 0, 0);
    gl_->glColor3f(kPlateGrey, kPlateGrey, kPlateGrey);
    gl_->glBegin(GL_QUADS);
    gl_->glVertex3f(0, 0, 0), gl_->glVertex3f(length, 0, 0), gl_->glVertex3f(length, -14, 0),
        gl_->glVertex3f(0, -14, 0);
    gl_->glEnd();
    gl_->glLineWidth(3);
    gl_->glColor3f(kTickGrey, kTickGrey, kTickGrey);
    gl_->glBegin(GL_LINES);
    for (int n = 0; n < length; n += c) tick(float(n), 0, -14);
    for (float n = c / 2.0f; n < length; n += c) tick(n, 0, -7);
    const float minor = c / 10.0f;
    // Every fifth minor position already has a half or major tick: with c = 100 these are 50, 100,
    // 150.
    for (int i = 1; i * minor < length; ++i)
      if (i % 5) tick(i * minor, 0, -3);
    gl_->glEnd();
    gl_->glLineWidth(1);
    DrawGlyphText(letter, 3 * gx.width * sx, -30, 0, sx, sy, kLabelGrey);
    char number[16];
    for (int n = 2 * c; n < length; n += 2 * c) {
      const int digits = std::snprintf(number, sizeof number, "%d", n);
      // Shifts the number left by half its digits, rounded down, in widths of the X: "200" by one,
      // "1000" by two.
      DrawGlyphText(number, n - gx.width * (digits / 2) * sx, -30, 0, sx, sy, kLabelGrey);
    }
  };

  gl_->glPushMatrix();
  gl_->glTranslatef(0, 0, -h);
  gl_->glPushMatrix();
  flat_axis(w, "X");
  gl_->glPopMatrix();
  gl_->glPushMatrix();
  gl_->glTranslatef(w, 0, 0);
  // Turns the axis' own x towards +z, so it runs from z = -h to z = 0 along the side x = w.
  gl_->glRotatef(-90, 0, 1, 0);
  flat_axis(h, "Z");
  gl_->glPopMatrix();

  // The height axis always spans the full 0..255 range.
  gl_->glRotatef(90, 0, 0, 1);
  gl_->glRotatef(20, 1, 0, 0);
  const float plate = c / 4.0f;
  gl_->glColor3f(kPlateGrey, kPlateGrey, kPlateGrey);
  gl_->glBegin(GL_QUADS);
  gl_->glVertex3f(0, 0, 0), gl_->glVertex3f(255, 0, 0), gl_->glVertex3f(255, plate, 0), gl_->glVertex3f(0, plate, 0);
  gl_->glEnd();
  gl_->glLineWidth(3);
  gl_->glColor3f(kTickGrey, kTickGrey, kTickGrey);
  gl_->glBegin(GL_LINES);
  for (int n = 0; n <= 250; n += 50) tick(float(n), 0, plate);
  for (int n = 25; n < 255; n += 50) tick(float(n), 0, plate / 2);
  for (int n = 5; n < 255; n += 5)
    if (n % 25) tick(float(n), 0, plate / 4);
  gl_->glEnd();
  gl_->glLineWidth(1);
  // In this turned frame x runs along the height, so the two glyph scales change places.
  DrawGlyphText("Y", 0, 2 * plate + 2, 0, sy, sx, kLabelGrey);
  DrawGlyphText("100", 100, 2 * plate + 2, 0, sy, sx, kLabelGrey);
  DrawGlyphText("200", 200, 2 * plate + 2, 0, sy, sx, kLabelGrey);
  gl_->glPopMatrix();

  gl_->glDisable(GL_LINE_SMOOTH);
  gl_->glDisable(GL_POLYGON_SMOOTH);
  gl_->glDisable(GL_BLEND);
}

void C3DSurface::DrawMesh() {
  EnsureMesh();
  if (mesh_.positions.empty()) return;
  gl_->glEnableClientState(GL_VERTEX_ARRAY);
  gl_->glEnableClientState(GL_COLOR_ARRAY);
  gl_->glVertexPointer(3, GL_FLOAT, 0, mesh_.positions.data());
  gl_->glColorPointer(3, GL_FLOAT, 0, mesh_.colors.data());
  // Goes by the mesh's own mode, not the parameters': during a rebuild the older mesh is still
  // drawn, and its indices fit only the mode it was built for.
  if (mesh_.mode == kRenderLines) {
    for (int r = 0; r < mesh_.grid_rows; ++r)
      gl_->glDrawArrays(GL_LINE_STRIP, r * mesh_.grid_columns, mesh_.grid_columns);
  } else if (!mesh_.indices.empty()) {
    gl_->glDrawElements(mesh_.mode == kRenderQuads ? GL_QUADS : GL_TRIANGLES,
                        static_cast<GLsizei>(mesh_.indices.size()), GL_UNSIGNED_INT, mesh_.indices.data());
  }
  gl_->glDisableClientState(GL_COLOR_ARRAY);
  gl_->glDisableClientState(GL_VERTEX_ARRAY);
}

void C3DSurface::paintGL() {
  if (!gl_ || !model_->valid()) return;
  const SurfaceStats& st = model_->stats();
  const qreal dpr = devicePixelRatioF();
  const int cw = static_cast<int>(width() * dpr), ch = static_cast<int>(height() * dpr);
  // Keeps the image's proportions: 1920 x 1080 gives 4608. The viewport is far larger than the
  // window and centred on it, so its left edge is negative: -3496 for 1200 device pixels.
  const float vh = st.height * kViewportWidth / st.width;
  if (first_paint_) {
    first_width_ = width();
    params_.rotation += kDefaultRotation;
    params_.tilt += kDefaultTilt;
    first_paint_ = false;
    if (!glyphs_built_) {
      for (const char* c = kGlyphChars; *c; ++c) BuildGlyphTexture(*c);
      glyphs_built_ = true;
    }
  }
  // The viewport stays centred on the client area (also after a resize).
  gl_->glViewport(static_cast<int>(-(kViewportWidth - cw) / 2), static_cast<int>(-(vh - ch) / 2),
                  static_cast<int>(kViewportWidth), static_cast<int>(vh));
  const float g = static_cast<float>(params_.background);
  gl_->glClearColor(g, g, g, 1);
  gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl_->glMatrixMode(GL_PROJECTION);
  gl_->glLoadIdentity();
  gl_->glMatrixMode(GL_MODELVIEW);
  gl_->glLoadIdentity();
  gl_->glPushMatrix();
  gl_->glEnable(GL_DEPTH_TEST);

  double S, Z, R;
  model_->Scales(params_, &S, &Z, &R);
  // Vertices meet these steps from the last to the first: scaled, centred, tilted, rotated,
  // panned. Panning therefore follows the screen whatever the angles, and the relief turns about
  // its middle; with channels from 20 to 220 that is level 120.
  gl_->glTranslated(params_.pan_x * S / 2, -params_.pan_y * R / 2, 0);
  gl_->glRotated(params_.rotation, 0, 1, 0);
  gl_->glRotated(params_.tilt, 1, 0, 0);
  gl_->glTranslated(-st.width * S / 2, -(st.min_chan + st.max_chan) * Z / 2, st.height * R / 2);
  gl_->glScaled(S, Z, R);

  gl_->glLineWidth(1);
  gl_->glPolygonMode(GL_FRONT_AND_BACK, params_.polygon_fill ? GL_FILL : GL_LINE);
  if (params_.axes && glyphs_built_) DrawAxes();
  // Set again because the axes leave filling on, whatever the parameters say.
  gl_->glPolygonMode(GL_FRONT_AND_BACK, params_.polygon_fill && params_.mode != kRenderLines ? GL_FILL : GL_LINE);
  DrawMesh();
  gl_->glPopMatrix();
  gl_->glFlush();
}

}  // namespace kanalysis
