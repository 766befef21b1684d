/*
 * Fills the About box from the identity record and the current language's strings, and turns a
 * scrambled splash file into a picture in a frameless window. OnInitDialog sets every text of the
 * box, and the copy shortcut later reads some of them back from the labels. A splash passes from
 * LoadSplashBitmap through descramble_splash, which checks header and row extent, to CSplashWnd,
 * which relies on those checks and reads the same header fields without testing them again.
 */
#include "app/shell/about_splash.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSysInfo>
#include <QTextDocumentFragment>
#include <cstring>
#include <fstream>

#include "app/updater.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/wintypes.h"

namespace kapp {

namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

constexpr ui::ControlSpec kAboutControls[] = {
    {kAboutProduct, ui::ControlKind::label, u"", 0, 0, 1, 2},
    {kAboutNotice, ui::ControlKind::label, u"", 1, 0, 1, 2},
    {kAboutVersion, ui::ControlKind::label, u"", 2, 0, 1, 2},
    {kAboutCompatibility, ui::ControlKind::label, u"", 3, 0, 1, 2},
    {kAboutBuilt, ui::ControlKind::label, u"", 4, 0, 1, 2},
    {kAboutTelephone, ui::ControlKind::label, u"", 5, 0, 1, 2},
    {kAboutEmail, ui::ControlKind::label, u"", 6, 0, 1, 2},
    {kAboutLink, ui::ControlKind::label, u"", 7, 0, 1, 2},
    {kAboutUpgrade, ui::ControlKind::button, u"Software &upgrade", 8, 0},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 8, 1},
};
constexpr ui::DialogTemplate kAboutTemplate{134, u"IDD_ABOUTBOX", u"About", kAboutControls};

// Only the exact texts "r" and "tm" give a mark. Any other value gives an empty string, so the
// product line can append the result without a test.
QString trademark(const std::u16string& t) {
  if (t == u"r") return tr_key(u"ids_rchar");
  if (t == u"tm") return tr_key(u"ids_tmchar");
  return {};
}

// The descrambling table; the tool that makes splash files uses the same one.
constexpr std::uint8_t kSplashTable[64] = {
    0x3a, 0x91, 0x5c, 0xe7, 0x08, 0xb4, 0x6f, 0x22, 0xd9, 0x4e, 0x13, 0xa8, 0x77, 0xc2, 0x35, 0xfb,
    0x60, 0x1d, 0x9a, 0xe3, 0x46, 0xbf, 0x02, 0x7c, 0xd1, 0x58, 0xad, 0x36, 0xf4, 0x89, 0x1b, 0xc6,
    0x6d, 0x90, 0x27, 0xea, 0x53, 0xbe, 0x0c, 0x71, 0xd8, 0x45, 0xa2, 0x1f, 0xe9, 0x84, 0x3b, 0xc0,
    0x5e, 0xf7, 0x12, 0x8d, 0x64, 0xab, 0x30, 0xdf, 0x49, 0x96, 0x2d, 0xf0, 0x7b, 0x04, 0xb9, 0x66,
};
// The key is the start of the file and repeats over the body: body byte 28 uses key byte 0 again.
constexpr std::size_t kKeyBytes = 28;
constexpr std::size_t kFileHeader = 14;

// Joins single bytes, so neither alignment nor the machine's byte order matters. The top byte is
// widened to unsigned first, because 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : ui::Dialog(kAboutTemplate, parent) {}

const ui::CommandTable CAboutDlg::kCommands(&ui::Dialog::kCommands,
                                            {ui::on_command(kAboutUpgrade, &CAboutDlg::OnUpgrade)});

bool CAboutDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();  // translated by its resource name
  const AppIdentity& id = app_identity();
  SetDlgItemText(
      kAboutBuilt,
      QStringLiteral("%1: %2 %3").arg(tr_key(u"ids_built"), QStringLiteral(__DATE__), QStringLiteral(__TIME__)));
  // The product line.
  QString product;
  // A display name stands alone, without marks. Otherwise the company is left out when one name
  // contains the other: "Abc" with "AbcView" gives just "AbcView". An empty company word counts as
  // contained, so no leading blank appears.
  if (!id.ProductDisplayName.empty()) product = q(id.ProductDisplayName);
  else if (id.ProductName.find(id.CompanyWord) != std::u16string::npos ||
           id.CompanyWord.find(id.ProductName) != std::u16string::npos)
    product = q(id.ProductName) + trademark(id.ProductTrademark);
  else
    product =
        q(id.CompanyWord) + trademark(id.CompanyTrademark) + u' ' + q(id.ProductName) + trademark(id.ProductTrademark);
  SetDlgItemText(kAboutProduct, product);
  // __DATE__ has the form "Mmm dd yyyy", so its last four characters are the year in which this
  // source was compiled.
  SetDlgItemText(
      kAboutNotice,
      QStringLiteral("Copyright \u00a9 2015-%1 %2").arg(QStringLiteral(__DATE__).right(4), q(id.CompanyWord)));
  // The title: in Japanese the About word comes last.
  QStringList parts;
  if (id.ShowDisplayNameOnMainWindow && !id.ProductDisplayName.empty()) parts = {q(id.ProductDisplayName)};
  else if (id.ShowCompanyOnMainWindow) parts = {q(id.CompanyWord), q(id.ProductName)};
  else parts = {q(id.ProductName)};
  if (std::u16string_view(tavrin_current()->name) == u"ja") parts.append(tr_key(u"ids_about"));
  else parts.prepend(tr_key(u"ids_about"));
  setWindowTitle(parts.join(u' '));
  // The web link.
  auto* link = control_as<QLabel>(kAboutLink);
  if (id.WebAddressText == u"0" || id.WebAddress == u"0") {
    link->hide();
  } else if (id.WebAddress.empty()) {
    link->setText(q(id.WebAddressText).toHtmlEscaped());
  } else {
    // Both parts are escaped, since a quotation mark in the address would end the href attribute
    // early. The two-argument arg() fills both places at once, so a "%20" inside the address is
    // not taken for a place marker.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(q(id.WebAddress).toHtmlEscaped(),
                           q(id.WebAddressText.empty() ? id.WebAddress : id.WebAddressText).toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
  }
  SetDlgItemText(kAboutVersion,
                 QStringLiteral("%1: %2, %3")
                     .arg(tr_key(u"ids_version"), QSysInfo::currentCpuArchitecture(), q(id.VersionText)));
  SetDlgItemText(kAboutCompatibility,
                 QStringLiteral("%1: %2").arg(tr_key(u"ids_compatible"), QSysInfo::prettyProductName()));
  // Contact lines only as a pair.
  if (!id.Telephone.empty() && !id.Email.empty()) {
    SetDlgItemText(kAboutTelephone, QStringLiteral("%1: %2").arg(tr_key(u"ids_tel"), q(id.Telephone)));
    SetDlgItemText(kAboutEmail, QStringLiteral("%1: %2").arg(tr_key(u"ids_email"), q(id.Email)));
  } else {
    control(kAboutTelephone)->hide();
    control(kAboutEmail)->hide();
  }
  if (brenwick_pending().version.empty()) control(kAboutUpgrade)->hide();
  // Ctrl+C anywhere in the box copies its lines; the focus stays where it is.
  auto* copy = new QShortcut(QKeySequence::Copy, this);
  copy->setContext(Qt::WidgetWithChildrenShortcut);
  connect(copy, &QShortcut::activated, this,
          [this] { kimage::set_clipboard_text(CopyText().toStdU16String().c_str()); });
  // Comes last, when the texts are set and the unused lines hidden, so that the box fits what is
  // left.
  adjustSize();
  return true;
}

// Reads the labels and not the identity record, so OnInitDialog must have run. The compatibility,
// telephone and e-mail lines are not copied.
QString CAboutDlg::CopyText() const {
  QString out;
  for (int id : {kAboutProduct, kAboutNotice, kAboutVersion, kAboutBuilt, kAboutLink}) {
    auto* l = control_as<QLabel>(id);
    if (!l || l->isHidden()) continue;
    QString t = l->text();
    // The link label holds markup; as plain text it keeps the caption and loses the address behind
    // it.
    if (Qt::mightBeRichText(t)) t = QTextDocumentFragment::fromHtml(t).toPlainText();
    if (!t.isEmpty()) out += t + QStringLiteral("\r\n");
  }
  return out;
}

void CAboutDlg::OnUpgrade() { brenwick_check(); }

// The XOR value depends only on position, table and key, never on the data, so a second pass
// restores the first. At i = 300 it uses table byte 44 and key byte 20, then adds 1 + 300, which
// is 45 in the low eight bits.
void scramble_splash_body(std::uint8_t* body, std::size_t length, const std::uint8_t key[28]) {
  for (std::size_t i = 0; i < length; ++i)
    body[i] ^= static_cast<std::uint8_t>(kSplashTable[i % 64] + key[i % kKeyBytes] + (i >> 8) + i);
}

std::optional<std::vector<std::uint8_t>> descramble_splash(const std::vector<std::uint8_t>& file) {
  if (file.size() < kKeyBytes) return std::nullopt;
  std::vector<std::uint8_t> body(file.begin() + kKeyBytes, file.end());
  scramble_splash_body(body.data(), body.size(), file.data());
  // The size test stands first: it guarantees 54 bytes, and the fixed offsets read below end at
  // byte 34.
  if (body.size() < kFileHeader + sizeof(BITMAPINFOHEADER) || body[0] != 'B' || body[1] != 'M') return std::nullopt;
  if (le32(&body[2]) != body.size() || le16(&body[6]) != 0 || le16(&body[8]) != 0) return std::nullopt;
  const std::uint8_t* h = &body[kFileHeader];
  // A negative height means rows stored from top to bottom. INT32_MIN is refused below before
  // std::abs sees it, as its magnitude does not fit an int.
  const std::int32_t width = static_cast<std::int32_t>(le32(h + 4)), height = static_cast<std::int32_t>(le32(h + 8));
  const std::uint16_t bits = le16(h + 14);
  if (le32(h) != 40 || (bits != 16 && bits != 24 && bits != 32) || le32(h + 16) != 0) return std::nullopt;
  // The rows must lie inside the file before anything reads them.
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 65535 || std::abs(height) > 65535)
    return std::nullopt;
  // Rows are padded to whole four-byte units: width 101 at 24 bits is 2424 bits, (2424 + 31) / 32
  // = 76 units, 304 bytes.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // Computed in 64 bits, since the largest accepted size needs about 17 thousand million bytes.
  // Extra bytes after the rows are accepted.
  if (kFileHeader + 40 + stride * static_cast<std::uint64_t>(std::abs(height)) > body.size()) return std::nullopt;
  return std::vector<std::uint8_t>(body.begin() + kFileHeader, body.end());
}

std::optional<std::vector<std::uint8_t>> LoadSplashBitmap(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being read as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return descramble_splash(bytes);
}

// The bitmap must have been accepted by descramble_splash. Closing deletes the window, so it has
// to be created with new.
CSplashWnd::CSplashWnd(std::vector<std::uint8_t> bitmap)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  const std::uint8_t* h = bitmap.data();
  const int width = static_cast<int>(le32(h + 4));
  const int height = static_cast<int>(le32(h + 8));
  const int bits = le16(h + 14);
  const int rows = std::abs(height);
  const qsizetype stride = ((static_cast<qsizetype>(width) * bits + 31) / 32) * 4;
  const QImage::Format format = bits == 16   ? QImage::Format_RGB555
                                : bits == 24 ? QImage::Format_BGR888
                                             : QImage::Format_RGB32;
  // QImage only wraps the bytes it is given, and the parameter ends with the constructor; copy()
  // gives image_ pixels of its own.
  image_ = QImage(bitmap.data() + 40, width, rows, stride, format).copy();
  if (height > 0) image_ = image_.mirrored(false, true);  // bottom-up rows
  setFixedSize(width, rows);
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image_);
}

}  // namespace kapp
