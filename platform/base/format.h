// printf-style formatting with the meaning of the Windows wide printf family, for the format texts
// the program takes from its language files and from the record layouts:
//   %s and %ls  a wide (UTF-16) text          %hs  a narrow (UTF-8) text
//   %c / %lc    a wide character              %hc  a narrow character
//   %d %i %u %x %X %o  32-bit integers        %I64d %I64u %I64x %lld %llu  64-bit integers
//   %ld %lu     32-bit (long is 32 bits on Windows)   %zd %zu %Id %Iu  pointer-sized
//   %f %e %E %g %G  doubles                   %p  a pointer           %%  a percent sign
// Flags (- + space # 0), width and precision, also given as '*', work as in printf.
// Arguments are typed: a mismatch (a number where a text is wanted, too few arguments) never reads
// memory it should not; it prints the argument as best it can or nothing, so a broken translation
// cannot crash the program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kbase {

class FormatArg {
 public:
  enum class Kind { Int, UInt, Double, WText, NText, Pointer };
  FormatArg(int v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(long long v) : kind_(Kind::Int), i_(v) {}
  FormatArg(short v) : kind_(Kind::Int), i_(v) {}
  FormatArg(signed char v) : kind_(Kind::Int), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(char v) : kind_(Kind::Int), i_(v) {}
  FormatArg(char16_t v) : kind_(Kind::UInt), u_(v) {}
  FormatArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  FormatArg(double v) : kind_(Kind::Double), d_(v) {}
  FormatArg(float v) : kind_(Kind::Double), d_(v) {}
  FormatArg(const char16_t* v)
      : kind_(Kind::WText), w_(v ? std::u16string_view(v) : std::u16string_view()), null_(!v) {}
  FormatArg(std::u16string_view v) : kind_(Kind::WText), w_(v) {}
  FormatArg(const std::u16string& v) : kind_(Kind::WText), w_(v) {}
  FormatArg(const char* v) : kind_(Kind::NText), n_(v ? std::string_view(v) : std::string_view()), null_(!v) {}
  FormatArg(std::string_view v) : kind_(Kind::NText), n_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::NText), n_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(v)) {}

  Kind kind() const { return kind_; }
  long long as_int() const;
  unsigned long long as_uint() const;
  double as_double() const;
  std::u16string_view wtext() const { return w_; }
  std::string_view ntext() const { return n_; }
  bool is_null() const { return null_; }

 private:
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
  std::u16string_view w_;
  std::string_view n_;
  bool null_ = false;
};

std::u16string vformat(std::u16string_view fmt, std::initializer_list<FormatArg> args);

template <class... A>
std::u16string format(std::u16string_view fmt, const A&... args) {
  return vformat(fmt, {FormatArg(args)...});
}

// The same with a narrow (UTF-8) format and result, for log lines and file names.
std::string vformat8(std::string_view fmt, std::initializer_list<FormatArg> args);
template <class... A>
std::string format8(std::string_view fmt, const A&... args) {
  return vformat8(fmt, {FormatArg(args)...});
}

}  // namespace kbase
