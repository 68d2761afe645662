// Reader of pot.par: a small list-directed number scanner over a byte source
// that is either a memory buffer or a file read in fixed-size chunks.
#include "parameter_file/potpar_parser.h"

#include "parameter_file/decimal_exact.h"
#include "parameter_file/decimal_stream.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <locale.h>
#include <unistd.h>

namespace {

// Bytes of a token kept as text.  Numbers of ordinary length are converted
// from this text; a longer token is followed byte by byte instead (the
// repeat form and the number in it), so that no length is refused and
// nothing is allocated.
constexpr size_t max_token = 256;

// Bytes of a file read in one go.  The whole bundled parameter set fits.
constexpr size_t chunk_size = 8192;

// A byte source with one byte of look-ahead and line/column tracking.  It
// also records how far into the input it has looked, so that a caller can
// tell which bytes a result depends on.
class Source {
  public:
    Source(const char* text, size_t len) : data_(text), len_(len), fd_(-1) {}
    Source(int fd, char* buffer, size_t capacity, size_t filled)
        : data_(buffer), len_(filled), fd_(fd), buffer_(buffer), capacity_(capacity) {}

    // Next byte without consuming it, or -1 at the end.
    int peek() {
        if (pos_ >= len_ && !refill()) {
            at_end_ = true;
            return -1;
        }
        looked_at(pos_ + 1);
        return static_cast<unsigned char>(data_[pos_]);
    }
    // Consumes one byte; the caller has seen it with peek().
    void advance() {
        ++pos_;
        ++column_;
    }
    void new_line() {
        ++line_;
        column_ = 1;
    }
    // The bytes already read and not yet consumed (no refill), and
    // consuming n of them at once on the current line.
    const char* cursor() const { return data_ + pos_; }
    size_t available() const { return len_ - pos_; }
    void advance_by(size_t n) {
        pos_ += n;
        column_ += static_cast<int64_t>(n);
        looked_at(pos_);
    }
    int64_t line() const { return line_; }
    int64_t column() const { return column_; }
    bool read_failed() const { return read_errno_ != 0; }
    int read_errno() const { return read_errno_; }

    void extent(PotParExtent* out) const {
        out->examined = examined_;
        out->reached_end = at_end_;
        out->buffer_holds_examined = !replaced_;
    }

  private:
    void looked_at(size_t end) {
        if (base_ + end > examined_) examined_ = base_ + end;
    }

    bool refill() {
        if (fd_ < 0 || eof_) return false;
        for (;;) {
            ssize_t n = ::read(fd_, buffer_, capacity_);
            if (n > 0) {
                base_ += len_;
                len_ = static_cast<size_t>(n);
                pos_ = 0;
                replaced_ = true;
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) read_errno_ = errno;
            eof_ = true;
            return false;
        }
    }

    const char* data_;
    size_t len_;
    size_t pos_ = 0;
    size_t base_ = 0;      // offset in the input of data_[0]
    size_t examined_ = 0;  // bytes of the input looked at, from its start
    int fd_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    bool eof_ = false;
    bool at_end_ = false;    // a look past the last byte found the end
    bool replaced_ = false;  // a refill overwrote the buffer's first bytes
    int read_errno_ = 0;
    int64_t line_ = 1;
    int64_t column_ = 1;
};

// A token too long to be kept as text: the repeat form and the number are
// followed as the bytes arrive.
struct LongToken {
    bool star;                 // a '*' was seen; `number` follows what comes after it
    bool count_digits_only;    // every byte before the first '*' is a digit
    size_t count_len;          // bytes before the first '*' (or so far)
    size_t value_len;          // bytes after the first '*'
    long long repeat;          // the count, saturated as for short tokens
    eam_decimal::DecimalStream number;

    void start() {
        star = false;
        count_digits_only = true;
        count_len = 0;
        value_len = 0;
        repeat = 0;
        number.start();
    }

    void feed(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (star) {
                ++value_len;
                number.step(c);
                continue;
            }
            if (c == '*') {
                star = true;
                number.start();
                continue;
            }
            ++count_len;
            if (c >= '0' && c <= '9') {
                if (repeat < 1000000) repeat = repeat * 10 + (c - '0');
            } else {
                count_digits_only = false;
            }
            number.step(c);
        }
    }
};

// A token: a maximal run of bytes that are not separators.
struct Token {
    char text[max_token + 1];  // the first max_token bytes
    size_t len;                // bytes in text
    const char* star;          // first '*' in text, or null (short tokens)
    bool long_form;            // longer than text holds: `whole` has followed all of it
    LongToken* whole;          // the parser's one follower of long tokens
    int64_t line;
    int64_t column;

    // Appends n bytes of the token.  The '*' of a short token is found by
    // the caller's scan.
    void append(const char* p, size_t n) {
        if (!long_form) {
            const size_t room = max_token - len;
            if (n <= room) {
                std::memcpy(text + len, p, n);
                len += n;
                return;
            }
            std::memcpy(text + len, p, room);
            len = max_token;
            long_form = true;
            whole->start();
            whole->feed(text, len);
            p += room;
            n -= room;
        }
        whole->feed(p, n);
    }
};

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Bytes that end a token (separators, and the carriage return, which needs a
// look at the byte after it), and the '*' of the repeat form.
enum ByteKind : unsigned char { byte_plain = 0, byte_end = 1, byte_star = 2 };
struct ByteKinds {
    unsigned char kind[256];
    constexpr ByteKinds() : kind{} {
        kind[static_cast<unsigned char>(' ')] = byte_end;
        kind[static_cast<unsigned char>('\t')] = byte_end;
        kind[static_cast<unsigned char>('\n')] = byte_end;
        kind[static_cast<unsigned char>(',')] = byte_end;
        kind[static_cast<unsigned char>('/')] = byte_end;
        kind[static_cast<unsigned char>('\r')] = byte_end;
        kind[static_cast<unsigned char>('*')] = byte_star;
    }
};
constexpr ByteKinds byte_kinds{};

// Printable rendering of a token for diagnostics (control bytes as '?').
void quote_token(const Token& t, char* out, size_t outlen) {
    size_t n = 0;
    for (size_t i = 0; i < t.len && n + 4 < outlen && i < 40; ++i) {
        unsigned char c = static_cast<unsigned char>(t.text[i]);
        out[n++] = (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    if ((t.len > 40 || t.long_form) && n + 4 < outlen) {
        out[n++] = '.';
        out[n++] = '.';
        out[n++] = '.';
    }
    out[n] = '\0';
}

// The C locale, so that the decimal point is '.' whatever the host set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Correctly rounded value of a valid number followed by `number`.
double stream_value(const eam_decimal::DecimalStream& number) {
    if (number.zero()) return number.negative() ? -0.0 : 0.0;
    char text[eam_decimal::DecimalStream::text_size];
    number.bounded_text(text);
    locale_t loc = c_locale();
    return loc != static_cast<locale_t>(nullptr) ? strtod_l(text, nullptr, loc) : std::strtod(text, nullptr);
}

// Checks the decimal number syntax [+-] digits [. digits] [(E|D) [+-] digits]
// (at least one mantissa digit) and converts it.  Returns false for anything
// else, including inf and nan.
bool convert_number(const char* s, size_t len, double* value) {
    // Most numbers convert exactly without strtod, which costs more than the
    // rest of reading the file; the result is the same double.  The fast
    // conversion accepts only text of the syntax checked below.
    if (eam_decimal::decimal_to_double(s, len, value)) return true;
    eam_decimal::DecimalStream number;
    number.start();
    number.feed(s, len);
    if (!number.valid()) return false;
    *value = stream_value(number);
    return true;
}

class Parser {
  public:
    Parser(Source& src, const char* name, PotParError* err) : src_(src), name_(name), err_(err) {}

    bool run(PotParValues* out) {
        // Pass 1: rcut and rskin, then the rest of that line is skipped.
        double pass1[2];
        if (!read_pass(pass1, 2, true)) return false;
        out->rcut = pass1[0];
        out->rskin = pass1[1];
        skip_rest_of_line();
        // Pass 2: 54 table numbers; whatever follows the last is never read.
        double table[potpar_rows * potpar_cols];
        if (!read_pass(table, potpar_rows * potpar_cols, false)) return false;
        for (int k = 0; k < potpar_rows * potpar_cols; ++k) out->potpar[k / potpar_cols][k % potpar_cols] = table[k];
        // Row 9 holds the integer powers of r in the densities, written as
        // reals; 0.01 is added so that 5.995 still means 5.  Truncation is
        // toward zero.
        const int row9 = 8 * potpar_cols;
        if (!to_power(table[row9], row9, &out->netacu)) return false;
        if (!to_power(table[row9 + 1], row9 + 1, &out->netah)) return false;
        return true;
    }

  private:
    // Reads `count` values into `dest`.  Pass 1 names them rcut and rskin.
    bool read_pass(double* dest, int count, bool first_pass) {
        first_pass_ = first_pass;
        int filled = 0;
        bool comma_pending = false;  // a comma since the last value (or pass start)
        while (filled < count) {
            int c = src_.peek();
            if (c < 0) {
                if (src_.read_failed()) return fail(0, 0, "read error: %s", std::strerror(src_.read_errno()));
                return fail_eof(filled);
            }
            if (is_blank(c)) {
                src_.advance();
                continue;
            }
            if (c == '\n') {
                src_.advance();
                src_.new_line();
                continue;
            }
            const int64_t line = src_.line(), column = src_.column();
            bool leading_cr = false;
            if (c == '\r') {
                // A carriage return before a line feed (or at the very end of
                // the file) is part of the line end, here as after a number;
                // anywhere else it is the first byte of a (bad) token.
                src_.advance();
                const int next = src_.peek();
                if (next < 0 || next == '\n') continue;
                leading_cr = true;
            }
            if (!leading_cr && c == ',') {
                if (comma_pending || filled == 0)
                    return fail(src_.line(), src_.column(), "empty value before ',' where %s is expected",
                                what(filled).c);
                comma_pending = true;
                src_.advance();
                continue;
            }
            if (!leading_cr && c == '/')
                return fail(src_.line(), src_.column(), "'/' where %s is expected (a slash ending the input early is not supported)",
                            what(filled).c);
            Token t;
            read_token(&t, line, column, leading_cr);
            comma_pending = false;
            long long repeat = 1;
            double v = 0.0;
            const Problem problem = interpret(t, &repeat, &v);
            if (problem != Problem::none) {
                char shown[64];
                quote_token(t, shown, sizeof shown);
                switch (problem) {
                    case Problem::repeat_form:
                        return fail(t.line, t.column, "invalid repeat form '%s' where %s is expected", shown,
                                    what(filled).c);
                    case Problem::repeat_count:
                        return fail(t.line, t.column, "invalid repeat count in '%s' where %s is expected", shown,
                                    what(filled).c);
                    case Problem::repeat_zero:
                        return fail(t.line, t.column, "repeat count must be positive in '%s'", shown);
                    case Problem::repeat_no_value:
                        return fail(t.line, t.column, "repeat form '%s' has no value where %s is expected", shown,
                                    what(filled).c);
                    case Problem::not_a_number:
                        return fail(t.line, t.column, "'%s' is not a number (%s expected)", shown, what(filled).c);
                    case Problem::not_finite:
                    default:
                        return fail(t.line, t.column, "'%s' is not a finite number (%s)", shown, what(filled).c);
                }
            }
            // The token as diagnostics quote it, formed only when needed.
            struct Shown {
                char c[64];
            };
            auto shown_token = [&t]() {
                Shown q;
                quote_token(t, q.c, sizeof q.c);
                return q;
            };
            for (long long k = 0; k < repeat && filled < count; ++k) {
                if (!first_pass_) {
                    token_line_[filled] = t.line;
                    token_column_[filled] = t.column;
                    if (filled / potpar_cols == 8 && filled % potpar_cols < 2)
                        std::snprintf(power_token_[filled % potpar_cols], sizeof power_token_[0], "%s",
                                      shown_token().c);
                }
                dest[filled++] = v;
            }
        }
        return true;
    }

    // Reads one token starting at a non-separator byte, at (line, column);
    // with `leading_cr` the token begins with a stray carriage return that
    // the caller has consumed already.
    void read_token(Token* t, int64_t line, int64_t column, bool leading_cr) {
        t->len = 0;
        t->star = nullptr;
        t->long_form = false;
        t->whole = &long_token_;
        t->line = line;
        t->column = column;
        if (leading_cr) {
            const char cr = '\r';
            t->append(&cr, 1);
        }
        for (;;) {
            // The bytes of the token that are in the buffer already, at once.
            const char* p = src_.cursor();
            const size_t avail = src_.available();
            size_t n = 0;
            for (; n < avail; ++n) {
                const unsigned char kind = byte_kinds.kind[static_cast<unsigned char>(p[n])];
                if (kind == byte_end) break;
                if (kind == byte_star && t->star == nullptr && t->len + n < max_token) t->star = t->text + t->len + n;
            }
            if (n > 0) {
                t->append(p, n);
                src_.advance_by(n);
                if (n == avail) continue;  // the buffer ended inside the token
            }
            int c = src_.peek();
            if (c < 0 || is_blank(c) || c == '\n' || c == ',' || c == '/') break;
            if (c == '\r') {
                // A carriage return is part of the line end before a line feed
                // (or at the very end of the file); anywhere else it is a
                // stray byte of the token.
                src_.advance();
                int next = src_.peek();
                if (next < 0 || next == '\n') break;
                const char cr = '\r';
                t->append(&cr, 1);
                continue;
            }
            // The first byte after a refill.
            const char byte = static_cast<char>(c);
            if (c == '*' && t->star == nullptr && t->len < max_token) t->star = t->text + t->len;
            t->append(&byte, 1);
            src_.advance();
        }
        t->text[t->len] = '\0';
    }

    enum class Problem { none, repeat_form, repeat_count, repeat_zero, repeat_no_value, not_a_number, not_finite };

    // The repeat count and the value of a token, checked in this order: the
    // count (present, digits only, positive), a value after the '*', the
    // number syntax, a finite value.
    static Problem interpret(const Token& t, long long* repeat, double* value) {
        double v = 0.0;
        if (t.long_form) {
            const LongToken& w = *t.whole;
            if (w.star) {
                if (w.count_len == 0) return Problem::repeat_form;
                if (!w.count_digits_only) return Problem::repeat_count;
                if (w.repeat == 0) return Problem::repeat_zero;
                if (w.value_len == 0) return Problem::repeat_no_value;
                *repeat = w.repeat;
            }
            if (!w.number.valid()) return Problem::not_a_number;
            v = stream_value(w.number);
        } else {
            const char* num = t.text;
            size_t numlen = t.len;
            if (t.star != nullptr) {
                const size_t nlen = static_cast<size_t>(t.star - t.text);
                if (nlen == 0) return Problem::repeat_form;
                long long count = 0;
                for (size_t i = 0; i < nlen; ++i) {
                    if (t.text[i] < '0' || t.text[i] > '9') return Problem::repeat_count;
                    if (count < 1000000) count = count * 10 + (t.text[i] - '0');
                }
                if (count == 0) return Problem::repeat_zero;
                num = t.star + 1;
                numlen = t.len - nlen - 1;
                if (numlen == 0) return Problem::repeat_no_value;
                *repeat = count;
            }
            if (!convert_number(num, numlen, &v)) return Problem::not_a_number;
        }
        if (!std::isfinite(v)) return Problem::not_finite;
        *value = v;
        return Problem::none;
    }

    void skip_rest_of_line() {
        for (;;) {
            int c = src_.peek();
            if (c < 0) return;
            src_.advance();
            if (c == '\n') {
                src_.new_line();
                return;
            }
        }
    }

    bool to_power(double value, int index, int32_t* out) {
        const double v = value + 0.01;
        // Only values whose truncation fits a signed 32-bit integer are
        // converted; the comparison is false for NaN as well.
        if (!(v > -2147483649.0 && v < 2147483648.0))
            return fail(token_line_[index], token_column_[index],
                        "row 9 column %d value '%s' is no usable integer power of r (value + 0.01 must lie within the "
                        "32-bit integer range)",
                        index % potpar_cols + 1, power_token_[index % potpar_cols]);
        *out = static_cast<int32_t>(std::trunc(v));
        return true;
    }

    struct What {
        char c[48];
    };
    What what(int filled) const {
        What w;
        if (first_pass_) std::snprintf(w.c, sizeof w.c, "%s", filled == 0 ? "rcut" : "rskin");
        else std::snprintf(w.c, sizeof w.c, "table row %d column %d", filled / potpar_cols + 1,
                           filled % potpar_cols + 1);
        return w;
    }

    bool fail_eof(int filled) {
        if (first_pass_)
            return fail(0, 0, "file ends before %s (two numbers, rcut and rskin, expected first)", what(filled).c);
        return fail(0, 0, "file ends after %d of the 54 table numbers (%s missing)", filled, what(filled).c);
    }

    __attribute__((format(printf, 4, 5))) bool fail(int64_t line, int64_t column, const char* fmt, ...) {
        char detail[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(detail, sizeof detail, fmt, ap);
        va_end(ap);
        err_->line = static_cast<int>(line < INT_MAX ? line : INT_MAX);
        err_->column = static_cast<int>(column < INT_MAX ? column : INT_MAX);
        if (line > 0)
            std::snprintf(err_->message, sizeof err_->message, "%s:%lld:%lld: %s", name_,
                          static_cast<long long>(line), static_cast<long long>(column), detail);
        else
            std::snprintf(err_->message, sizeof err_->message, "%s: %s", name_, detail);
        return false;
    }

    Source& src_;
    LongToken long_token_;
    const char* name_;
    PotParError* err_;
    bool first_pass_ = true;
    int64_t token_line_[potpar_rows * potpar_cols] = {};
    int64_t token_column_[potpar_rows * potpar_cols] = {};
    char power_token_[2][64] = {};  // the text of the two row-9 entries, for diagnostics
};

}  // namespace

bool parse_potpar_text(const char* text, size_t len, const char* name, PotParValues* out, PotParError* err,
                       PotParExtent* extent) {
    Source src(text, len);
    Parser parser(src, name, err);
    const bool ok = parser.run(out);
    if (extent != nullptr) src.extent(extent);
    return ok;
}

bool parse_potpar_fd(int fd, const char* name, PotParValues* out, PotParError* err) {
    char buffer[chunk_size];
    return parse_potpar_buffered(fd, buffer, sizeof buffer, 0, name, out, err, nullptr);
}

bool parse_potpar_buffered(int fd, char* buffer, size_t capacity, size_t filled, const char* name, PotParValues* out,
                           PotParError* err, PotParExtent* extent) {
    Source src(fd, buffer, capacity, filled);
    Parser parser(src, name, err);
    const bool ok = parser.run(out);
    if (extent != nullptr) src.extent(extent);
    return ok;
}
