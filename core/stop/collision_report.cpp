// The collision report: one fixed-column line on standard output, then the
// process ends.  The system keeps no clock, so the time field shows 0.0.
#include "stop/collision_report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stop/process_stop.h"

namespace {

// An integer in `width` columns, right-justified, or asterisks when it does
// not fit.
void put_integer(char* dst, int width, long value) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%*ld", width, value);
    if (n > width) std::memset(dst, '*', static_cast<size_t>(width));
    else std::memcpy(dst, buf, static_cast<size_t>(width));
}

// A real in a 13-column general field with 6 significant digits: fixed
// notation in 9 columns plus 4 blanks when the rounded magnitude lies in
// [0.1, 1e6) or the value is zero, otherwise 0.dddddd followed by the
// exponent (E+nn, or +nnn beyond two exponent digits).
void put_general13(char* dst, double x) {
    char field[64];
    if (x == 0.0) {
        std::snprintf(field, sizeof field, "%9s    ", std::signbit(x) ? "-0.00000" : "0.00000");
    } else if (!std::isfinite(x)) {
        std::snprintf(field, sizeof field, "%13s", std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity"));
    } else {
        char sci[32];
        std::snprintf(sci, sizeof sci, "%.5e", x);  // d.ddddde+XX, rounded to 6 digits
        const char* epos = std::strchr(sci, 'e');
        const int e10 = std::atoi(epos + 1);
        if (e10 >= -1 && e10 <= 5) {
            char fixed[32];
            std::snprintf(fixed, sizeof fixed, "%#.*f", 5 - e10, x);
            std::snprintf(field, sizeof field, "%9s    ", fixed);
        } else {
            // Mantissa 0.dddddd: the six digits of sci, exponent one higher.
            char digits[8];
            int nd = 0;
            for (const char* p = sci; p < epos && nd < 6; ++p)
                if (*p >= '0' && *p <= '9') digits[nd++] = *p;
            digits[nd] = '\0';
            const int exponent = e10 + 1;
            char expo[16];
            if (std::abs(exponent) <= 99) std::snprintf(expo, sizeof expo, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
            else std::snprintf(expo, sizeof expo, "%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
            char num[32];
            std::snprintf(num, sizeof num, "%s0.%s%s", x < 0 ? "-" : "", digits, expo);
            std::snprintf(field, sizeof field, "%13s", num);
        }
    }
    std::memcpy(dst, field, 13);
}

}  // namespace

void format_collision_line(int i, int j, double time, char* out, size_t outlen) {
    char line[66];
    std::memcpy(line, "    Collision between atoms:  ", 30);
    put_integer(line + 30, 5, i);
    put_integer(line + 35, 5, j);
    std::memcpy(line + 40, "  at time:  ", 12);
    put_general13(line + 52, time);
    line[65] = '\0';
    std::snprintf(out, outlen, "%s", line);
}

void collision_stop(int i, int j) {
    char line[80];
    format_collision_line(i, j, 0.0, line, sizeof line);
    eam_flush_host_output();
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    eam_terminate(eam_exit_collision);
}
