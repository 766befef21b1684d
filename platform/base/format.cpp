/*
 * Expands printf-style formats into UTF-16 or UTF-8 strings from typed arguments. Both entry
 * points run the same Engine template: run() parses each directive into a Spec and convert() takes
 * the next argument and prints it. Numbers go to the C library through a rebuilt format and
 * c_printf(), while texts and characters go through Enc for encoding and padded() for width.
 * Arguments are used strictly in order, '*' included, and when they run out a directive prints
 * nothing. Text arguments are only views, so the caller's strings must live until the call
 * returns.
 */
#include "platform/base/format.h"

#include <locale.h>
#include <stdarg.h>
#include <stdio.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/base/text.h"

namespace kbase {

namespace {

// A broken format such as "%999999999d" must not allocate without bound.
constexpr int kMaxWidth = 4096;

// Casting a double outside the range of long long is undefined, so it is clamped first: 1e30 gives
// INT64_MAX and NaN gives 0. The bound is 2^63 itself, because INT64_MAX has no exact double,
// hence >= rather than >.
long long saturate_to_int(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<long long>(d);
}

// Created on first use and kept for the life of the process.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// snprintf in the C locale, so a user's decimal comma never reaches a file or a record.
__attribute__((format(printf, 1, 2))) std::string c_printf(const char* spec, ...) {
  // uselocale() changes the calling thread only; the old locale is put back before returning.
  const locale_t old = uselocale(c_locale());
  char small[128];
  va_list ap;
  va_start(ap, spec);
  const int n = vsnprintf(small, sizeof small, spec, ap);
  va_end(ap);
  std::string out;
  // n leaves out the closing NUL, so a text of 128 characters does not fit in small and takes the
  // second pass.
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    // The first vsnprintf() used up ap, so it must be started again. The extra byte in out is for
    // the NUL and is cut off afterwards.
    va_start(ap, spec);
    vsnprintf(out.data(), out.size(), spec, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
  }
  uselocale(old);
  return out;
}

// Prefixes as the format wrote them; bit_width() gives them their Windows sizes.
enum class Len { None, HH, H, L, LL, I64, I32, Size, LongDouble };

// In width and prec, -1 means not given. That differs from a precision of 0, which cuts a text to
// nothing.
struct Spec {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  int width = -1;
  int prec = -1;
  Len len = Len::None;
  char conv = 0;

  // printf spec text for the C library with the given length and conversion.
  std::string c_spec(const char* length, char conversion) const {
    // The length is supplied by the caller, not taken from len: "%-08.3I64d" becomes "%-08.3lld".
    // The C library thus sees only numbers already limited by the parser.
    std::string s = "%";
    if (minus) s += '-';
    if (plus) s += '+';
    if (space) s += ' ';
    if (hash) s += '#';
    if (zero) s += '0';
    if (width >= 0) s += std::to_string(width);
    if (prec >= 0) s += '.' + std::to_string(prec);
    s += length;
    s += conversion;
    return s;
  }
};

// Left without a definition, so an Engine for any other character type does not compile.
template <class C>
struct Enc;

template <>
struct Enc<char16_t> {
  static std::u16string from(std::u16string_view s) { return std::u16string(s); }
  static std::u16string from(std::string_view s) { return utf8_to_u16(s); }
  static std::u16string from_unit(char16_t c) { return std::u16string(1, c); }
  // Cut point not inside a surrogate pair.
  static size_t cut(const std::u16string& s, size_t k) {
    // With "a" followed by a surrogate pair, a cut at 2 would split the pair, so it moves back to
    // 1.
    if (k > 0 && k < s.size() && s[k - 1] >= 0xD800 && s[k - 1] <= 0xDBFF && s[k] >= 0xDC00 && s[k] <= 0xDFFF) --k;
    return k;
  }
};

// Sizes here are bytes. A cut at 1 in "é" (C3 A9) lands on a continuation byte and moves back to
// 0.
template <>
struct Enc<char> {
  static std::string from(std::u16string_view s) { return u16_to_utf8(s); }
  static std::string from(std::string_view s) { return std::string(s); }
  static std::string from_unit(char16_t c) { return u16_to_utf8(std::u16string(1, c)); }
  // Cut point not inside a UTF-8 sequence.
  static size_t cut(const std::string& s, size_t k) {
    while (k > 0 && k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return k;
  }
};

// Good for one run() only: the argument position is not rewound, and the output is moved out at
// the end.
template <class C>
class Engine {
 public:
  using Str = std::basic_string<C>;
  using View = std::basic_string_view<C>;

  Engine(const FormatArg* args, size_t count) : args_(args), count_(count) {}

  Str run(View fmt) {
    size_t i = 0;
    const size_t n = fmt.size();
    while (i < n) {
      const C c = fmt[i];
      if (c != C('%')) {
        out_.push_back(c);
        ++i;
        continue;
      }
      // Remembers the '%' so that an unknown directive can be copied out from there.
      const size_t start = i++;
      if (i < n && fmt[i] == C('%')) {
        out_.push_back(C('%'));
        ++i;
        continue;
      }
      // Flags may come in any order and repeat. A '0' counts as a flag only before the width:
      // "%05d" is zero padding with width 5, while "%50d" is width 50.
      Spec sp;
      for (; i < n; ++i) {
        const C f = fmt[i];
        if (f == C('-')) sp.minus = true;
        else if (f == C('+')) sp.plus = true;
        else if (f == C(' ')) sp.space = true;
        else if (f == C('#')) sp.hash = true;
        else if (f == C('0')) sp.zero = true;
        else break;
      }
      if (i < n && fmt[i] == C('*')) {
        ++i;
        if (const FormatArg* a = take()) {
          long long w = a->as_int();
          if (w < 0) {
            sp.minus = true;
            // A negative '*' width means left-justified, as in printf. The limit is tested before
            // negating, because the lowest long long has no positive counterpart.
            w = w < -kMaxWidth ? kMaxWidth : -w;
          }
          sp.width = static_cast<int>(w > kMaxWidth ? kMaxWidth : w);
        }
      } else {
        sp.width = read_number(fmt, i);
      }
      if (i < n && fmt[i] == C('.')) {
        ++i;
        if (i < n && fmt[i] == C('*')) {
          ++i;
          if (const FormatArg* a = take()) {
            const long long p = a->as_int();
            // A negative '*' precision counts as not given.
            sp.prec = p < 0 ? -1 : static_cast<int>(p > kMaxWidth ? kMaxWidth : p);
          }
        } else {
          const int p = read_number(fmt, i);
          // A point without digits means precision 0, so "%.s" prints nothing.
          sp.prec = p < 0 ? 0 : p;
        }
      }
      read_length(fmt, i, sp);
      if (i >= n || !convert(static_cast<char>(fmt[i]), sp)) {
        // Not a directive we know: keep its text as it stands.
        const size_t stop = i < n ? i + 1 : n;
        // Copies from the '%' through the unknown character, or to the end when the format stops
        // in mid-directive: "50%" prints as "50%". An unknown conversion takes no argument itself,
        // so the next directive still gets it.
        out_.append(fmt.substr(start, stop - start));
        i = stop;
        continue;
      }
      ++i;
    }
    // out_ is a member, so without std::move it would be copied.
    return std::move(out_);
  }

 private:
  // The only place where arguments are used up; null tells the caller that none are left.
  const FormatArg* take() { return next_ < count_ ? &args_[next_++] : nullptr; }

  // Returns -1 when no digit stands at i. Further digits are skipped but not added once v passes
  // the limit, so "999999999" stops growing at 9999 and returns 4096 without overflow.
  static int read_number(View fmt, size_t& i) {
    if (i >= fmt.size() || fmt[i] < C('0') || fmt[i] > C('9')) return -1;
    long long v = 0;
    while (i < fmt.size() && fmt[i] >= C('0') && fmt[i] <= C('9')) {
      if (v <= kMaxWidth) v = v * 10 + (fmt[i] - C('0'));
      ++i;
    }
    return static_cast<int>(v > kMaxWidth ? kMaxWidth : v);
  }

  static void read_length(View fmt, size_t& i, Spec& sp) {
    const size_t n = fmt.size();
    if (i >= n) return;
    const C c = fmt[i];
    if (c == C('h')) {
      ++i;
      sp.len = Len::H;
      if (i < n && fmt[i] == C('h')) {
        ++i;
        sp.len = Len::HH;
      }
    } else if (c == C('l')) {
      ++i;
      sp.len = Len::L;
      if (i < n && fmt[i] == C('l')) {
        ++i;
        sp.len = Len::LL;
      }
    } else if (c == C('w')) {
      ++i;
      sp.len = Len::L;
    } else if (c == C('L')) {
      ++i;
      sp.len = Len::LongDouble;
    } else if (c == C('z') || c == C('t') || c == C('j')) {
      ++i;
      sp.len = c == C('j') ? Len::LL : Len::Size;
    } else if (c == C('I')) {
      ++i;
      if (i + 1 < n && fmt[i] == C('6') && fmt[i + 1] == C('4')) {
        i += 2;
        sp.len = Len::I64;
      } else if (i + 1 < n && fmt[i] == C('3') && fmt[i + 1] == C('2')) {
        i += 2;
        sp.len = Len::I32;
      } else {
        sp.len = Len::Size;
      }
    }
  }

  // The argument's bits as an integer, as the callee of a C varargs call would see them.
  static long long bits(const FormatArg& a) {
    switch (a.kind()) {
      case FormatArg::Kind::Int: return a.as_int();
      case FormatArg::Kind::UInt:
      case FormatArg::Kind::Pointer: return static_cast<long long>(a.as_uint());
      case FormatArg::Kind::Double: return saturate_to_int(a.as_double());
      default: return a.as_int();
    }
  }

  // None, L and I32 end in the default of 32 bits, so "%ld" prints 32 bits even where long has 64.
  static int bit_width(Len len) {
    switch (len) {
      case Len::HH: return 8;
      case Len::H: return 16;
      case Len::LL:
      case Len::I64:
      case Len::Size: return 64;
      default: return 32;
    }
  }

  static bool is_text(const FormatArg& a) {
    return a.kind() == FormatArg::Kind::WText || a.kind() == FormatArg::Kind::NText;
  }

  // The argument's own kind decides how it is read, so a wrong %s or %hs cannot misread it. A
  // number prints in plain form, 42 as "42"; only a null pointer gives "(null)", an empty text
  // gives nothing.
  Str text_of(const FormatArg& a) {
    switch (a.kind()) {
      case FormatArg::Kind::WText:
        return a.is_null() ? Enc<C>::from(std::string_view("(null)")) : Enc<C>::from(a.wtext());
      case FormatArg::Kind::NText:
        return a.is_null() ? Enc<C>::from(std::string_view("(null)")) : Enc<C>::from(a.ntext());
      case FormatArg::Kind::Int: return Enc<C>::from(std::string_view(c_printf("%lld", a.as_int())));
      case FormatArg::Kind::UInt: return Enc<C>::from(std::string_view(c_printf("%llu", a.as_uint())));
      case FormatArg::Kind::Double: return Enc<C>::from(std::string_view(c_printf("%g", a.as_double())));
      case FormatArg::Kind::Pointer: return Enc<C>::from(std::string_view(pointer_text(a.as_uint())));
    }
    return Str();
  }

  // Sixteen upper-case digits without "0x": 0x1F gives 000000000000001F.
  static std::string pointer_text(unsigned long long v) { return c_printf("%016llX", v); }

  void ascii(const std::string& s) { out_.append(Enc<C>::from(std::string_view(s))); }

  // Texts and characters: the width pads with blanks, or with zeros under '0' as the Windows
  // library does; precision cuts the text.
  void padded(Str body, const Spec& sp, bool use_prec) {
    // Precision and width count code units: UTF-16 units in a wide format, bytes in a narrow one.
    if (use_prec && sp.prec >= 0 && static_cast<size_t>(sp.prec) < body.size())
      body.resize(Enc<C>::cut(body, static_cast<size_t>(sp.prec)));
    const size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
    if (body.size() >= w) {
      out_.append(body);
      return;
    }
    const size_t pad = w - body.size();
    if (sp.minus) {
      out_.append(body);
      out_.append(pad, C(' '));
    } else {
      // "%5s" with "ab" puts three blanks in front and "%05s" three zeros. With '-' the padding
      // goes behind and is blank even under '0'.
      out_.append(pad, sp.zero ? C('0') : C(' '));
      out_.append(body);
    }
  }

  // Returns false only for an unknown letter, before taking an argument. A known directive whose
  // argument is missing returns true, so it vanishes from the output.
  bool convert(char conv, const Spec& sp) {
    switch (conv) {
      case 'd':
      case 'i': {
        const FormatArg* a = take();
        if (!a) return true;
        // A text given to a number directive is printed as it stands, padded to the width, with
        // the precision ignored.
        if (is_text(*a)) {
          padded(text_of(*a), sp, false);
          return true;
        }
        const int w = bit_width(sp.len);
        long long v = bits(*a);
        // A double is converted to the value nearest to it, not cut to its low bits.
        if (a->kind() == FormatArg::Kind::Double && w < 64) {
          // For 16 bits hi is 32767 and the lower bound -32768: "%hd" prints the double 40000.0 as
          // 32767, while the integer 40000 is cut to its low bits and prints -25536.
          const long long hi = (1LL << (w - 1)) - 1;
          v = v > hi ? hi : v < -hi - 1 ? -hi - 1 : v;
        }
        switch (w) {
          case 8: v = static_cast<std::int8_t>(v); break;
          case 16: v = static_cast<std::int16_t>(v); break;
          case 32: v = static_cast<std::int32_t>(v); break;
          default: break;
        }
        // v is a long long whatever the directive's length was, so the rebuilt format must say
        // "ll".
        ascii(c_printf(sp.c_spec("ll", conv).c_str(), v));
        return true;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const FormatArg* a = take();
        if (!a) return true;
        if (is_text(*a)) {
          padded(text_of(*a), sp, false);
          return true;
        }
        const int w = bit_width(sp.len);
        unsigned long long v = static_cast<unsigned long long>(bits(*a));
        // Read again as unsigned, since bits() stops at INT64_MAX: 1e19 under "%I64u" prints in
        // full. Narrower sizes clamp, so "%hu" turns 70000.0 into 65535, while the integer 70000
        // wraps to 4464. Negative doubles keep their low bits, so -1.0 under "%u" prints
        // 4294967295.
        if (a->kind() == FormatArg::Kind::Double && a->as_double() >= 0) {
          v = a->as_uint();
          if (w < 64 && v > (1ULL << w) - 1) v = (1ULL << w) - 1;
        }
        // Dropping the upper bits before widening makes -1 under "%x" print ffffffff and not
        // sixteen digits.
        switch (w) {
          case 8: v = static_cast<std::uint8_t>(v); break;
          case 16: v = static_cast<std::uint16_t>(v); break;
          case 32: v = static_cast<std::uint32_t>(v); break;
          default: break;
        }
        ascii(c_printf(sp.c_spec("ll", conv).c_str(), v));
        return true;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const FormatArg* a = take();
        if (!a) return true;
        if (is_text(*a)) {
          padded(text_of(*a), sp, false);
          return true;
        }
        // The length prefix is dropped because the value passed is a double; an L from "%Lf" would
        // make the C library expect a long double.
        ascii(c_printf(sp.c_spec("", conv).c_str(), a->as_double()));
        return true;
      }
      case 'c':
      case 'C': {
        const FormatArg* a = take();
        if (!a) return true;
        char16_t cp;
        if (a->kind() == FormatArg::Kind::WText) {
          cp = a->wtext().empty() ? 0 : a->wtext()[0];
        } else if (a->kind() == FormatArg::Kind::NText) {
          // A UTF-8 character has at most four bytes, so this is enough to decode the first one
          // without converting the whole text.
          const std::u16string w = utf8_to_u16(a->ntext().substr(0, 4));
          cp = w.empty() ? 0 : w[0];
        } else {
          // Without a prefix, %c follows the width of the format and %C is the opposite; h forces
          // a narrow character, l or w a wide one. The value 0x141 prints "A" (0x41) when narrow
          // and "Ł" when wide.
          const unsigned long long v = static_cast<unsigned long long>(bits(*a));
          // A narrow character is one byte, read as Latin-1; a wide one a UTF-16 unit.
          const bool narrow = sp.len == Len::H || (sp.len == Len::None && conv == (sizeof(C) == 1 ? 'c' : 'C'));
          cp = static_cast<char16_t>(narrow ? (v & 0xFF) : (v & 0xFFFF));
        }
        // A NUL would end the text early for every reader; it prints as nothing.
        padded(cp ? Enc<C>::from_unit(cp) : Str(), sp, false);
        return true;
      }
      case 's':
      case 'S':
      case 'Z': {
        const FormatArg* a = take();
        if (!a) return true;
        // The precision applies to numbers too, once they are text: "%.2s" with 12345 prints "12".
        padded(text_of(*a), sp, true);
        return true;
      }
      case 'p': {
        const FormatArg* a = take();
        if (!a) return true;
        if (is_text(*a)) {
          padded(text_of(*a), sp, false);
          return true;
        }
        Spec plain = sp;
        // The sixteen digits already carry their leading zeros, so a larger width pads with
        // blanks: "%020p" puts four in front.
        plain.zero = false;
        padded(Enc<C>::from(std::string_view(pointer_text(static_cast<unsigned long long>(bits(*a))))), plain, false);
        return true;
      }
      case 'n':
        // Writing through an argument is never done; the argument is used up and nothing printed.
        take();
        return true;
      default: return false;
    }
  }

  const FormatArg* args_;
  size_t count_;
  // Index of the next unused argument; it only moves forward.
  size_t next_ = 0;
  Str out_;
};

}  // namespace

long long FormatArg::as_int() const {
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt:
    // Keeps the bits, so values above INT64_MAX come out negative: UINT64_MAX becomes -1.
    case Kind::Pointer: return static_cast<long long>(u_);
    case Kind::Double: return saturate_to_int(d_);
    case Kind::WText: return u16_to_int(w_);
    case Kind::NText: return u16_to_int(utf8_to_u16(n_));
  }
  return 0;
}

unsigned long long FormatArg::as_uint() const {
  switch (kind_) {
    case Kind::UInt:
    case Kind::Pointer: return u_;
    case Kind::Double:
      // The bound is 2^64; a cast from there up would be undefined.
      if (d_ > 0 && d_ >= 1.8446744073709552e19) return UINT64_MAX;
      // Values from 2^63 up to the bound are cast directly, since the signed path would clamp
      // them. Negative ones go through the signed value, so -1.0 becomes UINT64_MAX; NaN fails
      // both comparisons and becomes 0.
      return d_ >= 0 ? static_cast<unsigned long long>(d_) : static_cast<unsigned long long>(saturate_to_int(d_));
    default: return static_cast<unsigned long long>(as_int());
  }
}

double FormatArg::as_double() const {
  switch (kind_) {
    // Integers beyond 2^53 may be rounded, as a double has no more exact digits.
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt:
    case Kind::Pointer: return static_cast<double>(u_);
    case Kind::Double: return d_;
    case Kind::WText: return u16_to_double(w_);
    case Kind::NText: return u16_to_double(utf8_to_u16(n_));
  }
  return 0;
}

std::u16string vformat(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
  // The engine keeps only a pointer to args, which is enough because it ends with this statement
  // and returns a string of its own.
  return Engine<char16_t>(args.begin(), args.size()).run(fmt);
}

// Widths count bytes here: "%3s" with "é" gets one blank, where vformat() gives two.
std::string vformat8(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return Engine<char>(args.begin(), args.size()).run(fmt);
}

}  // namespace kbase
