// Single-precision floats to and from decimal text, both exact.
//
// Every float (and every midpoint between two neighbouring floats) is K * 2^q
// with K below 2^27, whose decimal expansion is finite and at most about 115
// digits long. Reading compares the text with the expansions of the midpoints
// around a first estimate; writing finds the shortest decimal inside the range
// of reals that read back as the same float object and rounds from the exact
// expansion. No step depends on the accuracy of float or double arithmetic
// beyond the first estimate, which the comparisons then correct.
#include <cmath>
#include <cstring>
#include "py/formatfloat.h"

namespace {

constexpr int DEC_MAX = 128;

// An exact decimal: value = 0.d[0] d[1] ... d[n-1] * 10^x with d[0] != 0 and no
// trailing zero digits; n == 0 is zero. sticky marks non-zero digits of a read
// text beyond the DEC_MAX kept (they make it slightly larger than d[]).
struct dec_t {
    uint8_t d[DEC_MAX];
    int n;
    int x;
    bool sticky;
};

void dec_trim(dec_t *v) {
    while (v->n > 0 && v->d[v->n - 1] == 0) {
        --v->n;
    }
}

// v = K * 2^q exactly (0 < K < 2^27, -160 < q < 110), in base 10^9 limbs.
void dec_from_binary(dec_t *v, uint32_t K, int q) {
    constexpr uint32_t LIMB = 1000000000u;
    uint32_t limb[16];
    int nl = 1;
    limb[0] = K;  // K < 10^9
    auto mul = [&](uint32_t m) {
        uint64_t carry = 0;
        for (int i = 0; i < nl; ++i) {
            carry += (uint64_t)limb[i] * m;
            limb[i] = (uint32_t)(carry % LIMB);
            carry /= LIMB;
        }
        while (carry != 0) {
            limb[nl++] = (uint32_t)(carry % LIMB);
            carry /= LIMB;
        }
    };
    int shift10 = 0;
    if (q >= 0) {
        for (; q >= 29; q -= 29) {
            mul(1u << 29);
        }
        if (q > 0) {
            mul(1u << q);
        }
    } else {
        // K * 2^q == K * 5^-q / 10^-q
        int e = -q;
        for (; e >= 13; e -= 13) {
            mul(1220703125u);  // 5^13
        }
        uint32_t p5 = 1;
        for (; e > 0; --e) {
            p5 *= 5;
        }
        mul(p5);
        shift10 = q;
    }
    // Digits: the top limb without leading zeros, the others with nine each.
    int n = 0;
    char top[10];
    int tn = 0;
    for (uint32_t t = limb[nl - 1]; t != 0; t /= 10) {
        top[tn++] = (char)(t % 10);
    }
    while (tn > 0) {
        v->d[n++] = (uint8_t)top[--tn];
    }
    for (int i = nl - 2; i >= 0; --i) {
        uint32_t t = limb[i];
        for (int k = 8; k >= 0; --k) {
            v->d[n + k] = (uint8_t)(t % 10);
            t /= 10;
        }
        n += 9;
    }
    v->n = n;
    v->x = n + shift10;
    v->sticky = false;
    dec_trim(v);
}

int dec_cmp(const dec_t *a, const dec_t *b) {
    if (a->n == 0 || b->n == 0) {
        bool az = a->n == 0 && !a->sticky, bz = b->n == 0 && !b->sticky;
        return az && bz ? 0 : az ? -1 : bz ? 1 : 0;
    }
    if (a->x != b->x) {
        return a->x < b->x ? -1 : 1;
    }
    int m = a->n > b->n ? a->n : b->n;
    for (int i = 0; i < m; ++i) {
        int da = i < a->n ? a->d[i] : 0;
        int db = i < b->n ? b->d[i] : 0;
        if (da != db) {
            return da < db ? -1 : 1;
        }
    }
    if (a->sticky != b->sticky) {
        return a->sticky ? 1 : -1;
    }
    return 0;
}

// floor(v / 10^p) for a quotient below 10^19; *rest tells whether digits were cut.
uint64_t dec_int_part(const dec_t *v, int p, bool *rest) {
    int k = v->x - p;  // digits before the cut
    uint64_t r = 0;
    for (int i = 0; i < k; ++i) {
        r = r * 10 + (i < v->n ? v->d[i] : 0);
    }
    *rest = v->n > (k > 0 ? k : 0);
    return r;
}

uint64_t dec_ceil(const dec_t *v, int p) {
    bool rest;
    uint64_t r = dec_int_part(v, p, &rest);
    return r + (rest ? 1 : 0);
}

// v / 10^p rounded to the nearest integer, ties to even.
uint64_t dec_round(const dec_t *v, int p) {
    bool rest;
    uint64_t r = dec_int_part(v, p, &rest);
    int k = v->x - p;
    if (k < 0 || !rest) {
        return r;  // below a tenth of the unit, or exact
    }
    int first = v->d[k];
    if (first > 5 || (first == 5 && v->n > k + 1)) {
        return r + 1;
    }
    if (first == 5) {
        return r + (r & 1);  // exactly halfway
    }
    return r;
}

// ---------------------------------------------------------------- binary side
// A positive float's bits as K * 2^q.
void float_parts(uint32_t b, uint32_t *K, int *q) {
    uint32_t e = (b >> 23) & 0xff, frac = b & 0x7fffff;
    if (e == 0) {
        *K = frac;
        *q = -149;
    } else {
        *K = frac | 0x800000;
        *q = (int)e - 150;
    }
}

// The point halfway to the next float up.
void mid_up(uint32_t b, dec_t *out) {
    uint32_t K;
    int q;
    float_parts(b, &K, &q);
    dec_from_binary(out, 2 * K + 1, q - 1);
}

// The point halfway to the next float down (b > 0). At a power of two the float
// below is half as far away. Infinity acts as 2^128, whose neighbour below is the
// largest float.
void mid_down(uint32_t b, dec_t *out) {
    uint32_t K;
    int q;
    float_parts(b, &K, &q);
    if ((b & 0x7fffff) == 0 && (b >> 23) > 1) {
        dec_from_binary(out, 4 * K - 1, q - 2);
    } else {
        dec_from_binary(out, 2 * K - 1, q - 1);
    }
}

double pow10_double(int e) {
    static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double r = 1.0;
    while (e > 22) {
        r *= 1e22;
        e -= 22;
    }
    return r * exact[e];
}

// The float nearest to v (ties to even): a double estimate, then corrected by
// exact comparisons with the midpoints around it.
sk_float_t dec_to_float(const dec_t *v) {
    if (v->n == 0) {
        return 0.0f;
    }
    if (v->x > 39) {
        return INFINITY;  // at least 10^39
    }
    if (v->x < -45) {
        return 0.0f;  // below 10^-46, less than half the smallest float
    }
    uint64_t m = 0;
    int k = v->n < 19 ? v->n : 19;
    for (int i = 0; i < k; ++i) {
        m = m * 10 + v->d[i];
    }
    int e10 = v->x - k;
    double dv = (double)m;
    dv = e10 >= 0 ? dv * pow10_double(e10) : dv / pow10_double(-e10);
    sk_float_t z = (sk_float_t)dv;
    uint32_t b;
    memcpy(&b, &z, 4);
    dec_t mid;
    for (int guard = 0; guard < 8; ++guard) {
        if (b < 0x7f800000u) {
            mid_up(b, &mid);
            int c = dec_cmp(v, &mid);
            if (c > 0 || (c == 0 && (b & 1))) {
                ++b;
                continue;
            }
        }
        if (b > 0) {
            mid_down(b, &mid);
            int c = dec_cmp(v, &mid);
            if (c < 0 || (c == 0 && (b & 1))) {
                --b;
                continue;
            }
        }
        break;
    }
    memcpy(&z, &b, 4);
    return z;
}

// ---------------------------------------------------------------- shortest digits
// A decimal to print: value = digits * 10^p, digits without trailing zeros;
// nd == 0 is zero.
struct digits_t {
    char dg[24];
    int nd;
    int p;
};

void digits_set(digits_t *r, uint64_t c, int p) {
    r->nd = 0;
    if (c == 0) {
        r->p = 0;
        return;
    }
    while (c % 10 == 0) {
        c /= 10;
        ++p;
    }
    char tmp[24];
    int n = 0;
    for (; c != 0; c /= 10) {
        tmp[n++] = (char)('0' + c % 10);
    }
    for (int i = 0; i < n; ++i) {
        r->dg[i] = tmp[n - 1 - i];
    }
    r->nd = n;
    r->p = p;
}

// The shortest decimal in [lo, hi), nearest to v among those of that length.
void shortest(digits_t *r, const dec_t *v, const dec_t *lo, const dec_t *hi) {
    for (int n = 1; n <= 17; ++n) {
        int p = v->x - n;
        uint64_t cmin = dec_ceil(lo, p);
        uint64_t chi = dec_ceil(hi, p);
        if (chi == 0 || cmin > chi - 1) {
            continue;
        }
        uint64_t cmax = chi - 1;
        uint64_t c = dec_round(v, p);
        c = c < cmin ? cmin : c > cmax ? cmax : c;
        digits_set(r, c, p);
        return;
    }
    digits_set(r, dec_round(v, v->x - 17), v->x - 17);  // unreachable for floats
}

// ---------------------------------------------------------------- text layout
struct writer_t {
    char *s;
    char *end;  // one before the NUL's place
    void put(char c) {
        if (s < end) {
            *s++ = c;
        }
    }
    void puts(const char *t) {
        while (*t) {
            put(*t++);
        }
    }
};

enum class fmt_mode { E, F, G };

char digit_at(const digits_t *r, int pos) {
    if (r->nd == 0) {
        return '0';
    }
    int idx = (r->p + r->nd - 1) - pos;
    return idx >= 0 && idx < r->nd ? r->dg[idx] : '0';
}

int sci_exp(const digits_t *r) { return r->nd ? r->p + r->nd - 1 : 0; }

void put_exponent(writer_t *w, int e, bool upper) {
    w->put(upper ? 'E' : 'e');
    w->put(e < 0 ? '-' : '+');
    int ae = e < 0 ? -e : e;
    if (ae >= 100) {
        w->put((char)('0' + ae / 100));
    }
    w->put((char)('0' + ae / 10 % 10));
    w->put((char)('0' + ae % 10));
}

// Fixed notation: the integer digits, then frac digits after a point.
size_t fixed_len(const digits_t *r, int frac) {
    int x = sci_exp(r);
    return (size_t)(x > 0 ? x + 1 : 1) + (frac > 0 ? (size_t)frac + 1 : 0);
}
void put_fixed(writer_t *w, const digits_t *r, int frac) {
    int x = sci_exp(r);
    for (int pos = x > 0 ? x : 0; pos >= 0; --pos) {
        w->put(digit_at(r, pos));
    }
    if (frac > 0) {
        w->put('.');
        for (int pos = -1; pos >= -frac; --pos) {
            w->put(digit_at(r, pos));
        }
    }
}

// Exponential notation with n_digits significant digits.
void put_exp_form(writer_t *w, const digits_t *r, int n_digits, bool upper) {
    int x = sci_exp(r);
    w->put(digit_at(r, x));
    if (n_digits > 1) {
        w->put('.');
        for (int i = 1; i < n_digits; ++i) {
            w->put(digit_at(r, x - i));
        }
    }
    put_exponent(w, x, upper);
}

}  // namespace

// ---------------------------------------------------------------- interface
const char *sk_parse_float(const char *str, const char *top, sk_float_t *result) {
    dec_t v;
    v.n = 0;
    v.sticky = false;
    long long x = 0;  // decimal point position relative to the first kept digit
    bool seen_digit = false, in_frac = false;
    const char *p = str;
    for (; p < top; ++p) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (c == '.') {
            if (in_frac) {
                break;
            }
            in_frac = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        seen_digit = true;
        if (v.n == 0 && !v.sticky && c == '0') {
            if (in_frac) {
                --x;  // a leading zero of the fraction
            }
            continue;
        }
        if (!in_frac) {
            ++x;
        }
        if (v.n < DEC_MAX) {
            v.d[v.n++] = (uint8_t)(c - '0');
        } else if (c != '0') {
            v.sticky = true;
        }
    }
    if (!seen_digit) {
        return nullptr;
    }
    if (p < top && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        bool eneg = false;
        if (q < top && (*q == '+' || *q == '-')) {
            eneg = *q == '-';
            ++q;
        }
        long long ev = 0;
        bool edig = false;
        for (; q < top; ++q) {
            if (*q == '_') {
                continue;
            }
            if (*q < '0' || *q > '9') {
                break;
            }
            edig = true;
            if (ev < 100000000) {
                ev = ev * 10 + (*q - '0');
            }
        }
        if (!edig) {
            return nullptr;
        }
        p = q;
        x += eneg ? -ev : ev;
    }
    dec_trim(&v);
    if (v.n == 0 && !v.sticky) {
        *result = 0.0f;
        return p;
    }
    if (v.n == 0) {
        // Only the sticky part: a number with more than DEC_MAX leading digits
        // cannot happen (leading zeros are not kept), so this is unreachable.
        v.d[0] = 1;
        v.n = 1;
    }
    v.x = x > 1000 ? 1000 : x < -1000 ? -1000 : (int)x;
    *result = dec_to_float(&v);
    return p;
}

int sk_format_float(sk_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return 0;
    }
    writer_t w{buf, buf + buf_size - 1};
    uint32_t bits;
    memcpy(&bits, &f, 4);
    bool upper = (fmt & 0x20) == 0;
    char lfmt = (char)(fmt | 0x20);
    fmt_mode mode = lfmt == 'f' ? fmt_mode::F : lfmt == 'g' ? fmt_mode::G : fmt_mode::E;
    bool is_nan = std::isnan(f);
    if (!is_nan && (bits >> 31) != 0) {
        w.put('-');
    } else if (sign != 0) {
        w.put(sign);
    }
    if (is_nan || std::isinf(f)) {
        w.puts(is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
        *w.s = 0;
        return (int)(w.s - buf);
    }
    bits &= 0x7fffffffu;
    bool repr = mode == fmt_mode::G && prec == 99;
    if (prec < 0) {
        prec = 6;
    }
    // Digits: the shortest text that reads back as the same float object, then
    // rounded (from the exact value) where the request shows fewer digits.
    digits_t r;
    r.nd = 0;
    r.p = 0;
    dec_t v;
    v.n = 0;
    if ((bits >> 2) != 0) {  // the lowest group of four floats is the object 0.0
        uint32_t K;
        int q;
        float_parts(bits, &K, &q);
        dec_from_binary(&v, K, q);
        dec_t lo, hi;
        uint32_t b0 = bits & ~3u;
        mid_down(b0, &lo);
        mid_up(b0 | 3u, &hi);
        shortest(&r, &v, &lo, &hi);
    }
    const digits_t r_short = r;
    auto round_to = [&](int p) {
        if (v.n != 0) {
            digits_set(&r, dec_round(&v, p), p);
        }
    };
    size_t room = (size_t)(w.end - w.s);
    if (mode == fmt_mode::F) {
        if (r.nd != 0 && r.p < -prec) {
            round_to(-prec);
        }
        if (fixed_len(&r, prec) <= room || sci_exp(&r) <= 0) {
            put_fixed(&w, &r, prec);
            *w.s = 0;
            return (int)(w.s - buf);
        }
        // Too long for the buffer: general form with one more digit.
        mode = fmt_mode::G;
        prec = prec + 1;
        r = r_short;
    }
    int n_sig = mode == fmt_mode::E ? prec + 1 : (prec == 0 ? 1 : prec);
    if (!repr && r.nd > n_sig) {
        round_to(v.x - n_sig);
    }
    if (mode == fmt_mode::E) {
        put_exp_form(&w, &r, n_sig, upper);
    } else {
        int x = sci_exp(&r);
        int threshold = repr ? 16 : n_sig;
        int frac = r.nd != 0 && r.p < 0 ? -r.p : 0;
        if (x >= -4 && x < threshold && fixed_len(&r, frac) <= room) {
            put_fixed(&w, &r, frac);
        } else {
            put_exp_form(&w, &r, r.nd > 0 ? r.nd : 1, upper);
        }
    }
    *w.s = 0;
    return (int)(w.s - buf);
}
