/*
 * Draws an image view's picture as an OpenGL texture inside a QPainter paint, and keeps the stored
 * setting that turns this on. Draw picks the source rows, fills the texture with the whole
 * picture, a scaled copy or just a part of it, then maps the target rectangle onto what the
 * texture holds. The texture, the shader program and the record of their contents last from paint
 * to paint, so pixels are uploaded again only when the image, its size or the needed part changes.
 * They belong to one context, and Draw starts afresh when it finds another. Draw returns false
 * when it could not draw the picture.
 */
#include "views/gl_view.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "image/dib.h"
#include "image/qt/dib_qimage.h"
#include "kit/frame_services.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_view.h"

// Desktop names the GL headers of an ES build lack.
#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#define GL_UNPACK_SKIP_ROWS 0x0CF3
#define GL_UNPACK_SKIP_PIXELS 0x0CF4
#endif

namespace kviews {

namespace {
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

// A value above 0 replaces the device's limit; 0 asks the device.
int g_limit_override = 0;
// What the user asked for, which may be on while OpenGL is unavailable; accelerated_view_on()
// combines the two.
bool g_requested = false;

// A type of its own, so that is_gl_viewport can tell this viewport from other widgets by a
// dynamic_cast.
class GlViewport final : public QOpenGLWidget {
 public:
  GlViewport() { setObjectName(QStringLiteral("glViewport")); }
};

// A texture keeps a quarter of the device's largest size in reserve.
int texture_limit_of(QOpenGLFunctions* f) {
  if (g_limit_override > 0) return g_limit_override;
  GLint max = 0;
  f->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  // A device maximum of 16384 gives 12288. If the query leaves max at 0, the limit is 1 and not 0.
  return std::max(1, static_cast<int>(max) * 3 / 4);
}

// Takes positions in logical pixels from the top left and turns them into clip space with y
// upwards: for a size of 800 x 600, (0, 0) becomes (-1, 1) and (800, 600) becomes (1, -1).
constexpr const char* kVertexShader =
    "attribute highp vec2 pos;\n"
    "attribute highp vec2 tc;\n"
    "uniform highp vec2 size;\n"
    "varying highp vec2 v;\n"
    "void main() {\n"
    "  v = tc;\n"
    "  gl_Position = vec4(pos.x * 2.0 / size.x - 1.0, 1.0 - pos.y * 2.0 / size.y, 0.0, 1.0);\n"
    "}\n";
// Alpha is fixed at 1, so the fourth byte of 32-bit pixels has no effect on the result.
constexpr const char* kFragmentShader =
    "uniform sampler2D picture;\n"
    "varying highp vec2 v;\n"
    "void main() { gl_FragColor = vec4(texture2D(picture, v).rgb, 1.0); }\n";

// The rows a texture is filled from: memory order, bottom row first when `bottom_up`.
struct Pixels {
  // Borrowed from the Dib or the QImage, which must stay alive and unchanged until the upload is
  // done.
  const std::uint8_t* base = nullptr;
  std::size_t stride = 0;
  int width = 0, height = 0;
  int bytes = 0;  // per pixel
  GLenum format = GL_BGRA;
  bool bottom_up = false;
};
}  // namespace

// ---- the switch ------------------------------------------------------------------------------------

bool opengl_available() {
  // Tried once, by making a context current on an offscreen surface; the answer holds for the rest
  // of the run.
  static const bool available = [] {
    QOpenGLContext probe;
    if (!probe.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    const bool ok = surface.isValid() && probe.makeCurrent(&surface);
    if (ok) probe.doneCurrent();
    return ok;
  }();
  return available;
}

bool accelerated_view_on() { return g_requested && opengl_available(); }

AcceleratedState accelerated_view_state() {
  // Answered before opengl_available(), so no context is created for a user who has the setting
  // off.
  if (!g_requested) return AcceleratedState::Off;
  return opengl_available() ? AcceleratedState::On : AcceleratedState::Unavailable;
}

void init_accelerated_view() { g_requested = store().GetProfileInt(u"Settings", u"OpenGLView", 0) != 0; }

AcceleratedState SetAcceleratedView(bool on, QWidget* owner) {
  g_requested = on;
  // The wish is stored even when OpenGL turns out to be unavailable. It is set before the views
  // are told, as accelerated_view_on() reads it.
  store().WriteProfileInt(u"Settings", u"OpenGLView", on ? 1 : 0);
  const AcceleratedState s = accelerated_view_state();
  for (CVantorView* v : CVantorView::image_views()) v->ApplyAcceleratedView();
  if (s == AcceleratedState::Unavailable)
    ui::MessageBox(tr_key(u"ids_openglmissing"), ui::MB_OK | ui::MB_ICONINFORMATION, owner);
  return s;
}

void GlPicture::set_limit_override(int limit) { g_limit_override = limit; }

QWidget* make_gl_viewport() { return new GlViewport; }
bool is_gl_viewport(const QWidget* w) { return dynamic_cast<const GlViewport*>(w) != nullptr; }

// ---- the picture -----------------------------------------------------------------------------------

GlPicture::~GlPicture() { Release(); }

// Call with the picture's own context current, or the texture is merely forgotten and not deleted.
// Everything recorded about the texture is reset as well, so the next Draw fills a new one.
void GlPicture::Release() {
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (ctx && ctx == context_) {
    if (texture_) ctx->functions()->glDeleteTextures(1, &texture_);
    delete program_;
  } else if (program_) {
    // Its context has gone, and the program's ids with it.
    program_->setParent(nullptr);
    delete program_;
  }
  program_ = nullptr;
  texture_ = 0;
  tex_w_ = tex_h_ = 0;
  state_ = kGlNothing;
  part_ = QRect();
  // The largest value stands for no image, which makes the next Draw treat its picture as new.
  serial_ = ~std::uint64_t{0};
  whole_size_ = QSize();
  mipmaps_ = false;
  context_ = nullptr;
}

bool GlPicture::EnsureProgram() {
  // A program that failed to link is kept, so later paints get false at once and do not compile it
  // again until Release.
  if (program_) return program_->isLinked();
  program_ = new QOpenGLShaderProgram;
  program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
  program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
  // The locations take effect at linking, so they must be bound before it. Draw uses the same 0
  // and 1.
  program_->bindAttributeLocation("pos", 0);
  program_->bindAttributeLocation("tc", 1);
  return program_->link();
}

bool GlPicture::Draw(QPainter& p, CVantorView& v, const QRect& I, const QRect& target) {
  const kimage::Dib* dib = v.image();
  if (!dib || I.isEmpty() || target.isEmpty()) return false;
  // Must come before any direct GL call, since the painter may still have drawing of its own
  // pending. Each return below this line has to end native painting first.
  p.beginNativePainting();
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx) {
    p.endNativePainting();
    return false;
  }
  if (ctx != context_) {
    // A new context (first paint, or the window moved to another one): nothing of the old is ours.
    texture_ = 0;
    program_ = nullptr;
    Release();
    context_ = ctx;
  }
  QOpenGLFunctions* f = ctx->functions();
  limit_ = texture_limit_of(f);
  const int W = dib->width(), H = std::abs(dib->height());
  // Compared here and recorded after the uploads. A return in between leaves the old serial, so
  // the next paint still sees the image as new.
  const bool fresh = serial_ != v.image_serial();

  // The rows of the picture as they are, or converted once to 32 bits.
  Pixels px;
  const unsigned bits = dib->bit_count();
  auto dv = kimage::dib_view(dib);
  if (dv && (bits == 24 || bits == 32)) {
    // A positive height means that the bottom row comes first in memory.
    px = {dv->pixels,       dv->stride, W, H, static_cast<int>(bits / 8), GLenum(bits == 24 ? GL_BGR : GL_BGRA),
          dib->height() > 0};
  } else {
    if (fresh || converted_.isNull()) {
      kimage::Dib holder;
      const kimage::Dib* src = dib;
      // Deep images are brought down to 24 bits before they become a QImage. The converted copy is
      // kept until the image changes.
      if (kimage::dib_is_deep_count(bits)) {
        holder = kimage::dib_deep_to_24(dib);
        src = holder.empty() ? nullptr : &holder;
      }
      converted_ = src ? kimage::dib_to_qimage(*src).convertToFormat(QImage::Format_RGB32) : QImage();
    }
    if (converted_.isNull()) {
      p.endNativePainting();
      return false;
    }
    px = {converted_.constBits(), static_cast<std::size_t>(converted_.bytesPerLine()), W, H, 4, GLenum(GL_BGRA), false};
  }

  // Leaves the texture bound, which upload relies on. New storage is made only for a new size and
  // its contents are undefined, so an upload must follow.
  auto allocate = [&](int w, int h) {
    if (!texture_) f->glGenTextures(1, &texture_);
    f->glBindTexture(GL_TEXTURE_2D, texture_);
    if (w != tex_w_ || h != tex_h_) {
      f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      tex_w_ = w, tex_h_ = h;
    }
  };
  // Rows top..bottom, columns left..right of the source (top-down image coordinates).
  auto upload = [&](const Pixels& s, const QRect& r) {
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.stride / static_cast<std::size_t>(s.bytes)));
    f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.left());
    // Skipped rows are counted in memory order. For rows 10 to 29 of a bottom-up picture 100 high,
    // 100 - 30 = 70 rows are skipped, and the texture then starts with row 29 and ends with row
    // 10.
    f->glPixelStorei(GL_UNPACK_SKIP_ROWS, s.bottom_up ? s.height - (r.bottom() + 1) : r.top());
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.width(), r.height(), s.format, GL_UNSIGNED_BYTE, s.base);
    // Back to GL's defaults, because this state belongs to the context and would also affect other
    // uploads made in it.
    f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    f->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    ++uploads_;
  };

  // What the texture holds: the rectangle of the source in its own pixels, and whether its rows
  // run bottom first.
  QRect held;
  QSize held_of;  // the size of the picture `held` is a part of
  bool flipped = px.bottom_up;
  bool mipmapped = false;
  if (W <= limit_ && H <= limit_) {
    // Scrolling and zooming alone do not upload again; the texture already holds every pixel of
    // the picture.
    if (state_ != kGlWhole || fresh || whole_size_ != QSize(W, H)) {
      allocate(W, H);
      upload(px, QRect(0, 0, W, H));
      mipmaps_ = false;
      state_ = kGlWhole, whole_size_ = QSize(W, H), part_ = QRect();
    }
    held = QRect(0, 0, W, H), held_of = QSize(W, H);
    // Reduced pictures are filtered through mipmaps, made only when the picture is shown reduced
    // (an enlarged or actual-size view, such as live frames, never pays for them).
    if (I.width() < W) {
      // Each upload clears mipmaps_, since the smaller levels would otherwise still show the old
      // pixels.
      if (!mipmaps_) {
        f->glBindTexture(GL_TEXTURE_2D, texture_);
        f->glGenerateMipmap(GL_TEXTURE_2D);
        mipmaps_ = true;
      }
      mipmapped = true;
    }
  } else {
    bool done = false;
    if (I.width() <= limit_ && I.height() <= limit_) {
      // Too large for one texture, but the shown size fits: the scaled picture of the view.
      const CVantorView::Source s = v.GetScaledBitmap(I.width(), I.height());
      // Accepted only when it is the whole picture at exactly the shown size; otherwise the part
      // below is used.
      if (s.image && s.part.isEmpty() && s.image->size() == I.size()) {
        // The cache key notices another scaled image of the same size.
        if (state_ != kGlWhole || fresh || whole_size_ != I.size() || cache_key_ != s.image->cacheKey()) {
          const Pixels c{s.image->constBits(),
                         static_cast<std::size_t>(s.image->bytesPerLine()),
                         I.width(),
                         I.height(),
                         4,
                         GLenum(GL_BGRA),
                         false};
          allocate(I.width(), I.height());
          upload(c, QRect(QPoint(0, 0), I.size()));
          mipmaps_ = false;
          state_ = kGlWhole, whole_size_ = I.size(), part_ = QRect(), cache_key_ = s.image->cacheKey();
        }
        held = QRect(QPoint(0, 0), I.size()), held_of = I.size();
        // The scaled image has its top row first, whatever the order of the source.
        flipped = false;
        done = true;
      }
    }
    if (!done) {
      // Only the part around what the window shows: half as much again as the client, centred.
      const Ratio z = v.zoom();
      const QRect client(QPoint(0, 0), v.viewport()->size());
      const QRect shown = (client & I).translated(-I.topLeft());
      // Zoomed pixels become image pixels by den / num, after a quarter of the shown width is
      // added on the left. At 2/1 with 800 pixels shown from 1000, l is 800 / 2 = 400 and r is 400
      // + 600 + 1 = 1001; the extra 1 makes up for rounding.
      const int l = std::clamp(MulDiv(shown.left() - shown.width() / 4, z.den, z.num), 0, W);
      const int t = std::clamp(MulDiv(shown.top() - shown.height() / 4, z.den, z.num), 0, H);
      const int r = std::clamp(l + MulDiv(shown.width() * 3 / 2, z.den, z.num) + 1, 0, W);
      const int b = std::clamp(t + MulDiv(shown.height() * 3 / 2, z.den, z.num) + 1, 0, H);
      // QRect's corners are inclusive, hence r - 1 and b - 1.
      QRect P(QPoint(l, t), QPoint(r - 1, b - 1));
      if (P.width() > limit_) P.setWidth(limit_);
      if (P.height() > limit_) P.setHeight(limit_);
      if (P.isEmpty()) {
        p.endNativePainting();
        return false;
      }
      // A repaint at the same place gives the same P and keeps the texture; a scroll that changes
      // P fills it again.
      if (state_ != kGlPart || fresh || P != part_) {
        allocate(P.width(), P.height());
        upload(px, P);
        mipmaps_ = false;
        state_ = kGlPart, part_ = P, whole_size_ = QSize();
      }
      held = P, held_of = QSize(W, H);
    }
  }
  serial_ = v.image_serial();

  // The target in the held picture's pixels, then in texture coordinates.
  const double sx = static_cast<double>(held_of.width()) / I.width();
  const double sy = static_cast<double>(held_of.height()) / I.height();
  const double x0 = (target.left() - I.left()) * sx, x1 = (target.right() + 1 - I.left()) * sx;
  const double y0 = (target.top() - I.top()) * sy, y1 = (target.bottom() + 1 - I.top()) * sy;
  auto u = [&](double x) { return static_cast<GLfloat>((x - held.left()) / held.width()); };
  auto t = [&](double y) {
    // A bottom-up texture is read upside down: with rows 10 to 29 held, y = 10 gives 20 / 20 = 1
    // and y = 30 gives 0.
    return static_cast<GLfloat>(flipped ? (held.bottom() + 1 - y) / held.height() : (y - held.top()) / held.height());
  };
  const GLfloat X0 = static_cast<GLfloat>(target.left()), X1 = static_cast<GLfloat>(target.right() + 1);
  const GLfloat Y0 = static_cast<GLfloat>(target.top()), Y1 = static_cast<GLfloat>(target.bottom() + 1);
  // Top left, top right, bottom left, bottom right: the order a strip of two triangles needs. The
  // texture coordinates must follow the same order.
  const GLfloat pos[] = {X0, Y0, X1, Y0, X0, Y1, X1, Y1};
  const GLfloat tc[] = {u(x0), t(y0), u(x1), t(y0), u(x0), t(y1), u(x1), t(y1)};

  if (!EnsureProgram()) {
    p.endNativePainting();
    return false;
  }
  const QSize logical = v.viewport()->size();
  const qreal dpr = v.viewport()->devicePixelRatioF();
  // The GL viewport counts device pixels while the shader's size is logical: 800 at a ratio of 1.5
  // gives 1200.
  f->glViewport(0, 0, static_cast<GLsizei>(std::lround(logical.width() * dpr)),
                static_cast<GLsizei>(std::lround(logical.height() * dpr)));
  // The painter may have left any of these on. With scissor and stencil off, the target rectangle
  // alone bounds what is drawn.
  f->glDisable(GL_SCISSOR_TEST);
  f->glDisable(GL_BLEND);
  f->glDisable(GL_DEPTH_TEST);
  f->glDisable(GL_STENCIL_TEST);
  // With a buffer still bound, the array pointers given below would be read as offsets into it.
  f->glBindBuffer(GL_ARRAY_BUFFER, 0);
  f->glActiveTexture(GL_TEXTURE0);
  f->glBindTexture(GL_TEXTURE_2D, texture_);
  // Enlarged pixels stay sharp squares, as on the painter path; reduced pictures are filtered.
  const bool magnified = I.width() >= held_of.width();
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnified ? GL_NEAREST : GL_LINEAR);
  // The mipmap filter may be chosen only when the smaller levels exist; without them the texture
  // is incomplete and does not show the picture.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                     magnified ? GL_NEAREST : (mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
  // Keeps the filter from blending in pixels of the opposite edge at the picture's border.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  program_->bind();
  program_->setUniformValue("size",
                            QVector2D(static_cast<float>(logical.width()), static_cast<float>(logical.height())));
  program_->setUniformValue("picture", 0);
  program_->enableAttributeArray(0);
  program_->enableAttributeArray(1);
  // pos and tc are read from these local arrays when glDrawArrays runs, so they must live until
  // then.
  program_->setAttributeArray(0, GL_FLOAT, pos, 2);
  program_->setAttributeArray(1, GL_FLOAT, tc, 2);
  f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray(0);
  program_->disableAttributeArray(1);
  program_->release();
  f->glBindTexture(GL_TEXTURE_2D, 0);
  p.endNativePainting();
  return true;
}

// ---- the command -----------------------------------------------------------------------------------

void install_accelerated_view() {
  // Reads the stored setting first, so the command's check mark and its first toggle start from
  // it.
  init_accelerated_view();
  using E = ui::CommandTable::Entry;
  // The main frame's: it applies with or without an image window.
  kapp::add_frame_commands(
      {E{kAcceleratedViewCommand, kAcceleratedViewCommand, 0,
         [](ui::CommandTarget*, std::uint32_t) { SetAcceleratedView(!g_requested, kapp::frame_widget()); },
         [](ui::CommandTarget*, ui::CommandState& s) {
           s.Enable(true);
           // The check shows what is in effect, not what was asked for: it stays off while OpenGL
           // is unavailable.
           s.SetCheck(accelerated_view_on());
         }}});
}

}  // namespace kviews
