// Arbitrary-precision integer arithmetic on 16-bit digits (see py/mpz.h).
//
// The mpn_ functions work on bare digit arrays; the mpz_ functions manage sign,
// length and storage around them. Digit arrays passed to mpn_ functions carry no
// leading zeros unless said otherwise.
#include <cmath>
#include "py/mpz.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

#define DIG_BASE ((mpz_dbl_dig_t)1 << MPZ_DIG_SIZE)

// ---------------------------------------------------------------- long-operation check point
// Long loops (multiplication and division rows, text conversion passes) keep the
// board alive: background work runs and a pending Ctrl-C is raised. A raise from
// here only abandons heap temporaries, which the collector reclaims; results
// always go to fresh storage or to a destination the caller has given up.
static void mpz_check_point(void) {
    background_callback_run_all();
    if (SK_STATE_THREAD(sk_pending_exception) != SK_NO_OBJ) {
        sk_handle_pending(true);
    }
}

// ---------------------------------------------------------------- digit storage
static mpz_dig_t *dig_alloc(size_t n) {
    if (n > MPZ_MAX_DIG) {
        m_malloc_fail(n * sizeof(mpz_dig_t));
    }
    return (mpz_dig_t *)m_malloc_without_collect(n * sizeof(mpz_dig_t));
}

static void dig_free(mpz_dig_t *dig) {
    if (dig != nullptr) {
        m_free(dig);
    }
}

// Scratch digits: the caller's stack buffer when it is big enough, else the heap.
static mpz_dig_t *tmp_alloc(mpz_dig_t *stack_buf, size_t stack_n, size_t n) {
    return n <= stack_n ? stack_buf : dig_alloc(n);
}
static void tmp_free(mpz_dig_t *p, const mpz_dig_t *stack_buf) {
    if (p != stack_buf) {
        dig_free(p);
    }
}

// Room for need digits (never fewer than 2), keeping the current digits. A fixed
// buffer that is too small is replaced by an owned one and itself left alone.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    if (need > MPZ_MAX_DIG) {
        m_malloc_fail(need * sizeof(mpz_dig_t));
    }
    if (z->fixed_dig || z->dig == nullptr) {
        mpz_dig_t *d = dig_alloc(need);
        if (z->dig != nullptr && z->len > 0) {
            memcpy(d, z->dig, z->len * sizeof(mpz_dig_t));
        }
        z->dig = d;
        z->fixed_dig = 0;
    } else {
        z->dig = (mpz_dig_t *)m_realloc(z->dig, need * sizeof(mpz_dig_t));
    }
    z->alloc = need;
}

// Give z the owned buffer dig (alloc digits, len in use), dropping its old one.
static void mpz_take_dig(mpz_t *z, mpz_dig_t *dig, size_t alloc, size_t len) {
    if (!z->fixed_dig) {
        dig_free(z->dig);
    }
    z->dig = dig;
    z->alloc = alloc;
    z->fixed_dig = 0;
    z->len = len;
}

// ---------------------------------------------------------------- mpn: magnitudes
// Digit pairs: two adjacent digits read or written as one 32-bit word (the low digit
// first), so that loops take 32 bits per step.
static inline uint32_t load_pair(const mpz_dig_t *d) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t w;
    memcpy(&w, d, sizeof(w));
    return w;
#else
    return (uint32_t)d[0] | ((uint32_t)d[1] << MPZ_DIG_SIZE);
#endif
}
static inline void store_pair(mpz_dig_t *d, uint32_t w) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(d, &w, sizeof(w));
#else
    d[0] = (mpz_dig_t)w;
    d[1] = (mpz_dig_t)(w >> MPZ_DIG_SIZE);
#endif
}

// row[0..n) = j[0..n) * m, plus the old row[0..n) when ADD; returns the carry that
// belongs at row[n] (below 2^32, below 2^16 when m < 2^16). row may be j itself when
// not adding: each pair is read before it is written.
template <bool ADD>
static inline uint32_t mpn_row(mpz_dig_t *row, const mpz_dig_t *j, size_t n, uint32_t m) {
    uint64_t carry = 0;
    size_t c = 0;
    for (; c + 2 <= n; c += 2) {
        uint64_t t = (uint64_t)load_pair(j + c) * m + carry;
        if (ADD) {
            t += load_pair(row + c);
        }
        store_pair(row + c, (uint32_t)t);
        carry = t >> 32;
    }
    if (c < n) {
        uint64_t t = (uint64_t)j[c] * m + carry;
        if (ADD) {
            t += row[c];
        }
        row[c] = (mpz_dig_t)t;
        carry = t >> MPZ_DIG_SIZE;
    }
    return (uint32_t)carry;
}

// a - q * b over the alen digits of a (alen >= blen): the low alen digits of the
// difference go to r when STORE (r may be a itself), and the return value h says what
// is still to be taken from the digit above, so a - q * b == R - h * 2^(16 alen) for
// the stored digits R. The difference is negative exactly when h > 0. *nonzero is set
// when any of R's digits is not zero.
template <bool STORE>
static uint64_t mpn_submul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
                           uint32_t q, bool *nonzero) {
    uint64_t carry = 0;  // of the product, below 2^32
    uint32_t borrow = 0;  // of the difference, 0 or 1
    uint32_t any = 0;
    size_t i = 0;
    for (; i + 2 <= blen; i += 2) {
        uint64_t p = (uint64_t)q * load_pair(b + i) + carry;
        carry = p >> 32;
        uint64_t t = (uint64_t)load_pair(a + i) - (uint32_t)p - borrow;
        borrow = (uint32_t)(t >> 63);
        any |= (uint32_t)t;
        if (STORE) {
            store_pair(r + i, (uint32_t)t);
        }
    }
    for (; i < alen; ++i) {
        uint64_t p = (i < blen ? (uint64_t)q * b[i] : 0) + carry;
        carry = p >> MPZ_DIG_SIZE;
        uint64_t t = (uint64_t)a[i] - (p & MPZ_DIG_MASK) - borrow;
        borrow = (uint32_t)(t >> 63);
        any |= (uint32_t)t & MPZ_DIG_MASK;
        if (STORE) {
            r[i] = (mpz_dig_t)t;
        }
    }
    *nonzero = any != 0;
    return carry + borrow;
}

static size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

// i = j << n. i needs jlen + n / 16 + 1 digits and may be j itself: digits are
// produced from the top, each reading only source digits at or below it.
static size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    size_t ilen = jlen + n_whole + 1;
    for (size_t r = ilen; r-- > n_whole;) {
        size_t s = r - n_whole;
        mpz_dbl_dig_t a = s < jlen ? jdig[s] : 0;
        mpz_dbl_dig_t b = (s >= 1 && s - 1 < jlen) ? jdig[s - 1] : 0;
        idig[r] = (mpz_dig_t)(((a << n_part) | (b >> (MPZ_DIG_SIZE - n_part))) & MPZ_DIG_MASK);
    }
    for (size_t r = 0; r < n_whole; ++r) {
        idig[r] = 0;
    }
    return mpn_remove_trailing_zeros(idig, ilen);
}

// i = j >> n (magnitude, truncating). i needs jlen digits and may be j itself.
static size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    if (n_whole >= jlen) {
        return 0;
    }
    size_t ilen = jlen - n_whole;
    for (size_t r = 0; r < ilen; ++r) {
        mpz_dbl_dig_t a = jdig[r + n_whole];
        mpz_dbl_dig_t b = r + n_whole + 1 < jlen ? jdig[r + n_whole + 1] : 0;
        idig[r] = (mpz_dig_t)(((a >> n_part) | (b << (MPZ_DIG_SIZE - n_part))) & MPZ_DIG_MASK);
    }
    return mpn_remove_trailing_zeros(idig, ilen);
}

// Four digits read or written as one 64-bit word (little-endian machines only).
static inline uint64_t load_quad(const mpz_dig_t *d) {
    uint64_t w;
    memcpy(&w, d, sizeof(w));
    return w;
}
static inline void store_quad(mpz_dig_t *d, uint64_t w) { memcpy(d, &w, sizeof(w)); }

// The digits of j from i on go to i's place (once no carry is left there is nothing to
// add): nothing to do when i is j.
static inline void mpn_copy_rest(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t from, size_t jlen) {
    if (idig != jdig && from < jlen) {
        memmove(idig + from, jdig + from, (jlen - from) * sizeof(mpz_dig_t));
    }
}

// i = j + k with jlen >= klen; i needs jlen + 1 digits and may alias j or k.
static size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four digits at a time (four digits read as one 64-bit word are its value), with
    // the carry out of each word found by comparison; both words are read before the
    // sum is written, which keeps i == j or i == k aliasing safe.
    {
        uint32_t c = 0;
        for (; i + 4 <= klen; i += 4) {
            uint64_t x = load_quad(jdig + i);
            uint64_t s = x + load_quad(kdig + i);
            uint32_t c1 = s < x;
            uint64_t s2 = s + c;
            c = c1 | (s2 < s);
            store_quad(idig + i, s2);
        }
        carry = c;
    }
#endif
    for (; i < klen; ++i) {
        carry += (mpz_dbl_dig_t)jdig[i] + kdig[i];
        idig[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen && carry != 0; ++i) {
        carry += jdig[i];
        idig[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    mpn_copy_rest(idig, jdig, i, jlen);
    idig[jlen] = (mpz_dig_t)carry;
    return mpn_remove_trailing_zeros(idig, jlen + 1);
}

// dig += 1 in place; dig needs len + 1 digits.
static size_t mpn_add_one(mpz_dig_t *dig, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (++dig[i] != 0) {
            return len;
        }
    }
    dig[len] = 1;
    return len + 1;
}

// i = j - k with j >= k as magnitudes; i needs jlen digits and may alias j or k.
static size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // As for mpn_add, four digits at a time: j - k - borrow is j + ~k + (1 - borrow)
    // in 64-bit words, whose carry out is 1 - the borrow out.
    {
        uint32_t c = 1;
        for (; i + 4 <= klen; i += 4) {
            uint64_t x = load_quad(jdig + i);
            uint64_t s = x + ~load_quad(kdig + i);
            uint32_t c1 = s < x;
            uint64_t s2 = s + c;
            c = c1 | (s2 < s);
            store_quad(idig + i, s2);
        }
        borrow = (mpz_dbl_dig_signed_t)c - 1;
    }
#endif
    for (; i < klen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)jdig[i] - (mpz_dbl_dig_signed_t)kdig[i];
        idig[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;  // arithmetic: 0 or -1
    }
    for (; i < jlen && borrow != 0; ++i) {
        borrow += jdig[i];
        idig[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    mpn_copy_rest(idig, jdig, i, jlen);
    return mpn_remove_trailing_zeros(idig, jlen);
}

// i = j * k, schoolbook, one row per digit pair of k (a last odd digit makes a row of
// its own); i needs jlen + klen digits and must not alias j or k. A row multiplies by
// a 32-bit word and walks j by digit pairs, so every step is one 32 x 32 -> 64-bit
// product: pair * word + row pair + carry <= (2^32 - 1) * 2^32 < 2^64. The first row
// is stored rather than added, and each row stores its carry into digits no earlier
// row reached, so nothing needs clearing first.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    size_t r = 0;
    bool first = true;
    for (; r + 2 <= klen; r += 2) {
        uint32_t m = load_pair(kdig + r);
        uint32_t carry = first ? mpn_row<false>(idig + r, jdig, jlen, m) : mpn_row<true>(idig + r, jdig, jlen, m);
        idig[r + jlen] = (mpz_dig_t)carry;
        idig[r + jlen + 1] = (mpz_dig_t)(carry >> MPZ_DIG_SIZE);
        first = false;
        mpz_check_point();
    }
    if (r < klen) {
        // A one-digit row: its carry is below 2^16.
        uint32_t m = kdig[r];
        uint32_t carry = first ? mpn_row<false>(idig + r, jdig, jlen, m) : mpn_row<true>(idig + r, jdig, jlen, m);
        idig[r + jlen] = (mpz_dig_t)carry;
        mpz_check_point();
    }
    return mpn_remove_trailing_zeros(idig, jlen + klen);
}

// i = j * j for n digits (leading zeros allowed): the product of each two different
// digit pairs once, in rows of pairs as in mpn_mul, then one pass over the 32-bit words
// that doubles those and adds the squares of the pairs. About half the work of mpn_mul.
// i gets all 2n digits and must not alias j.
static void mpn_sqr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t n) {
    memset(idig, 0, 2 * n * sizeof(mpz_dig_t));
    size_t pairs = (n + 1) / 2;  // the last one is a single digit when n is odd
    for (size_t a = 0; a + 1 < pairs; ++a) {
        // pair a times the pairs above it, at digit 2a + (2a + 2); its carry goes to
        // the two digits just above, which no earlier row reached
        size_t from = 2 * a + 2;
        mpz_dig_t *row = idig + 2 * a + from;
        uint32_t carry = mpn_row<true>(row, jdig + from, n - from, load_pair(jdig + 2 * a));
        row[n - from] = (mpz_dig_t)carry;
        row[n - from + 1] = (mpz_dig_t)(carry >> MPZ_DIG_SIZE);
        mpz_check_point();
    }
    uint64_t c = 0;  // below 4: twice a word plus a word plus the carry
    for (size_t a = 0; a < pairs; ++a) {
        uint32_t p = 2 * a + 1 < n ? load_pair(jdig + 2 * a) : jdig[2 * a];
        uint64_t sq = (uint64_t)p * p;
        mpz_dig_t *w = idig + 4 * a;
        uint64_t t = ((uint64_t)load_pair(w) << 1) + (uint32_t)sq + c;
        store_pair(w, (uint32_t)t);
        c = t >> 32;
        if (4 * a + 2 < 2 * n) {
            t = ((uint64_t)load_pair(w + 2) << 1) + (sq >> 32) + c;
            store_pair(w + 2, (uint32_t)t);
            c = t >> 32;
        }
    }
}

// ---------------------------------------------------------------- Karatsuba multiplication
// Above this many digits in the shorter operand the product is split in halves:
// three half-size products instead of four. A whole product needs a heap scratch
// area first, which pays off only for somewhat longer operands.
#define MPZ_KARATSUBA_MIN (64)
#define MPZ_KARATSUBA_MIN_TOP (96)

// The helpers below work on fixed-length digit runs that may have leading zeros.

// r[0..la] = a + b with la >= lb.
static void mpn_add_n(mpz_dig_t *r, const mpz_dig_t *a, size_t la, const mpz_dig_t *b, size_t lb) {
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < la; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + (i < lb ? b[i] : 0);
        r[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    r[la] = (mpz_dig_t)carry;
}

// dst += src; the sum fits dst_len digits.
static void mpn_add_into(mpz_dig_t *dst, size_t dst_len, const mpz_dig_t *src, size_t src_len) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < src_len; ++i) {
        carry += (mpz_dbl_dig_t)dst[i] + src[i];
        dst[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; carry != 0 && i < dst_len; ++i) {
        carry += dst[i];
        dst[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
}

// dst -= src; dst >= src.
static void mpn_sub_into(mpz_dig_t *dst, size_t dst_len, const mpz_dig_t *src, size_t src_len) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < src_len; ++i) {
        borrow += (mpz_dbl_dig_signed_t)dst[i] - (mpz_dbl_dig_signed_t)src[i];
        dst[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; borrow != 0 && i < dst_len; ++i) {
        borrow += dst[i];
        dst[i] = (mpz_dig_t)(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
}

// Scratch digits mpn_mul_kara needs for operands of these lengths (jlen >= klen).
// A balanced level keeps the two half sums and their product, under 2 jlen + 8
// digits, and recurses on halves: S(n) <= 4 n + 8 log n. An unbalanced level
// keeps one slice product (2 klen) above a balanced klen x klen product.
static size_t mpn_mul_kara_scratch(size_t jlen, size_t klen) { return 4 * jlen + 2 * klen + 512; }

// i[0 .. jlen + klen) = j * k, leading zeros kept; jlen >= klen >= 1; i aliases
// neither operand nor the scratch.
static void mpn_mul_kara(mpz_dig_t *i, const mpz_dig_t *j, size_t jlen, const mpz_dig_t *k, size_t klen,
                         mpz_dig_t *scratch) {
    if (klen < MPZ_KARATSUBA_MIN) {
        if (j == k && jlen == klen) {
            mpn_sqr(i, j, jlen);
        } else {
            mpn_mul(i, j, jlen, k, klen);
        }
        return;
    }
    if (jlen >= 2 * klen) {
        // Unbalanced: klen-digit slices of j, each times k, added in place.
        memset(i, 0, (jlen + klen) * sizeof(mpz_dig_t));
        mpz_dig_t *t = scratch;
        for (size_t off = 0; off < jlen; off += klen) {
            size_t n = jlen - off < klen ? jlen - off : klen;
            if (n == klen) {
                mpn_mul_kara(t, j + off, n, k, klen, scratch + 2 * klen);
            } else {
                mpn_mul_kara(t, k, klen, j + off, n, scratch + 2 * klen);
            }
            mpn_add_into(i + off, jlen + klen - off, t, n + klen);
        }
        return;
    }
    // Balanced: j = j1 B^m + j0, k = k1 B^m + k0 with m < klen.
    size_t m = jlen / 2;
    size_t jh = jlen - m, kh = klen - m;  // jh >= kh >= 1, jh >= m
    // z0 = j0 k0 and z2 = j1 k1 straight into place.
    mpn_mul_kara(i, j, m, k, m, scratch);
    mpn_mul_kara(i + 2 * m, j + m, jh, k + m, kh, scratch);
    // z1 = (j0 + j1)(k0 + k1) - z0 - z2, added at B^m.
    size_t sjl = jh + 1;
    size_t skl = (kh > m ? kh : m) + 1;
    mpz_dig_t *sj = scratch;
    mpz_dig_t *sk = sj + sjl;
    mpz_dig_t *z1 = sk + skl;
    mpz_dig_t *rest = z1 + sjl + skl;
    mpn_add_n(sj, j + m, jh, j, m);
    if (j == k && jlen == klen) {
        // A square (then skl == sjl): the middle product squares the one sum.
        mpn_mul_kara(z1, sj, sjl, sj, sjl, rest);
    } else {
        if (kh >= m) {
            mpn_add_n(sk, k + m, kh, k, m);
        } else {
            mpn_add_n(sk, k, m, k + m, kh);
        }
        if (sjl >= skl) {
            mpn_mul_kara(z1, sj, sjl, sk, skl, rest);
        } else {
            mpn_mul_kara(z1, sk, skl, sj, sjl, rest);
        }
    }
    size_t z1l = sjl + skl;
    mpn_sub_into(z1, z1l, i, 2 * m);
    mpn_sub_into(z1, z1l, i + 2 * m, jh + kh);
    mpn_add_into(i + m, jlen + klen - m, z1, z1l > jlen + klen - m ? jlen + klen - m : z1l);
}

// Two's-complement bitwise operation on sign-magnitude operands. Each operand is
// turned into two's complement digit by digit (invert and carry for negative
// ones), combined, and a negative result turned back. i needs
// max(jlen, klen) + 1 digits (the extra digit holds the sign extension) and may
// alias j or k.
enum class bitop { AND, OR, XOR };
static size_t mpn_bitop(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig,
                        size_t klen, bool kneg, bitop op, bool ineg) {
    size_t n = (jlen > klen ? jlen : klen) + 1;
    mpz_dbl_dig_t jc = jneg, kc = kneg, ic = ineg;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t dj = i < jlen ? jdig[i] : 0;
        mpz_dbl_dig_t dk = i < klen ? kdig[i] : 0;
        if (jneg) {
            dj = (~dj & MPZ_DIG_MASK) + jc;
            jc = dj >> MPZ_DIG_SIZE;
            dj &= MPZ_DIG_MASK;
        }
        if (kneg) {
            dk = (~dk & MPZ_DIG_MASK) + kc;
            kc = dk >> MPZ_DIG_SIZE;
            dk &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t di = op == bitop::AND ? (dj & dk) : op == bitop::OR ? (dj | dk) : (dj ^ dk);
        if (ineg) {
            di = (~di & MPZ_DIG_MASK) + ic;
            ic = di >> MPZ_DIG_SIZE;
            di &= MPZ_DIG_MASK;
        }
        idig[i] = (mpz_dig_t)di;
    }
    return mpn_remove_trailing_zeros(idig, n);
}

// ---------------------------------------------------------------- life cycle
void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, sk_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, sk_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        dig_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

// ---------------------------------------------------------------- setting
void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    if (src->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
    if (src->len > 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

static void mpz_set_from_magnitude(mpz_t *z, unsigned long long mag, bool neg) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t n = 0;
    while (mag != 0) {
        z->dig[n++] = (mpz_dig_t)(mag & MPZ_DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = neg && n > 0;
}

void mpz_set_from_int(mpz_t *z, sk_int_t val) {
    if (val == 0) {
        z->len = 0;
        z->neg = 0;
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    sk_uint_t mag = val < 0 ? -(sk_uint_t)val : (sk_uint_t)val;
    z->dig[0] = (mpz_dig_t)(mag & MPZ_DIG_MASK);
    z->dig[1] = (mpz_dig_t)(mag >> MPZ_DIG_SIZE);
    z->len = z->dig[1] != 0 ? 2 : 1;
    z->neg = val < 0;
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    if (is_signed && val < 0) {
        mpz_set_from_magnitude(z, -(unsigned long long)val, true);
    } else {
        mpz_set_from_magnitude(z, (unsigned long long)val, false);
    }
}

void mpz_set_from_float(mpz_t *z, sk_float_t f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    bool neg = (bits >> 31) != 0;
    int biased = (int)((bits >> 23) & 0xff);
    if (biased < 127) {  // |f| < 1 (zero and subnormals included)
        z->len = 0;
        z->neg = 0;
        return;
    }
    uint32_t mant = (bits & 0x7fffff) | 0x800000;
    int shift = biased - 150;  // f = mant * 2^shift
    if (shift <= 0) {
        mpz_set_from_magnitude(z, mant >> -shift, neg);
        return;
    }
    // At most 24 + 104 bits: 8 digits.
    mpz_need_dig(z, (24 + (size_t)shift) / MPZ_DIG_SIZE + 2);
    mpz_dig_t m[2] = {(mpz_dig_t)(mant & MPZ_DIG_MASK), (mpz_dig_t)(mant >> MPZ_DIG_SIZE)};
    z->len = mpn_shl(z->dig, m, 2, (size_t)shift);
    z->neg = neg;
}

static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 99;
}

// z = z * mult + add on its magnitude (mult, add < 2^16); z needs one spare digit.
static void mpz_mul_add_small(mpz_t *z, mpz_dbl_dig_t mult, mpz_dbl_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < z->len; ++i) {
        carry += (mpz_dbl_dig_t)z->dig[i] * mult;
        z->dig[i] = (mpz_dig_t)(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        z->dig[z->len++] = (mpz_dig_t)carry;
    }
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    // Upper bound of the digits needed: ceil(log2(base)) bits per character.
    unsigned bits_per_char = 1;
    while ((1u << bits_per_char) < base) {
        ++bits_per_char;
    }
    mpz_need_dig(z, len / MPZ_DIG_SIZE * bits_per_char + bits_per_char + 2);
    z->len = 0;
    // Characters are taken in chunks whose value fits one digit: base^k < 2^16.
    mpz_dbl_dig_t chunk_mult_max = base;
    unsigned chunk_len_max = 1;
    while (chunk_mult_max * base < DIG_BASE) {
        chunk_mult_max *= base;
        ++chunk_len_max;
    }
    const char *cur = str;
    const char *top = str + len;
    mpz_dbl_dig_t chunk = 0, chunk_mult = 1;
    unsigned chunk_n = 0;
    size_t passes = 0;
    for (; cur < top; ++cur) {
        if (*cur == '_') {
            continue;
        }
        int v = digit_value(*cur);
        if (v >= (int)base) {
            break;
        }
        chunk = chunk * base + (mpz_dbl_dig_t)v;
        chunk_mult *= base;
        if (++chunk_n == chunk_len_max) {
            mpz_mul_add_small(z, chunk_mult, chunk);
            chunk = 0;
            chunk_mult = 1;
            chunk_n = 0;
            if ((++passes & 255) == 0) {
                mpz_check_point();
            }
        }
    }
    if (chunk_n > 0) {
        mpz_mul_add_small(z, chunk_mult, chunk);
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->len);
    z->neg = neg && z->len > 0;
    return (size_t)(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    for (size_t i = 0; i < (len + 1) / 2; ++i) {
        z->dig[i] = 0;
    }
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)(b << (8 * (i & 1)));
    }
    z->len = mpn_remove_trailing_zeros(z->dig, (len + 1) / 2);
    z->neg = 0;
}

// ---------------------------------------------------------------- queries
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return z->len * MPZ_DIG_SIZE - (size_t)(sk_clz(z->dig[z->len - 1]) - 16);
}

sk_int_t mpz_hash(const mpz_t *z) {
    sk_uint_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (sk_int_t)(z->neg ? -h : h);
}

// The magnitude as a 64-bit value if it has at most 4 digits.
static bool mpz_mag_u64(const mpz_t *z, unsigned long long *mag) {
    if (z->len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    unsigned long long m = 0;
    for (size_t i = z->len; i-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i];
    }
    *mag = m;
    return true;
}

bool mpz_as_int_checked(const mpz_t *z, sk_int_t *value) {
    unsigned long long m;
    // the negative range reaches one further: -2**31 is a machine int
    if (!mpz_mag_u64(z, &m) || m > (z->neg ? 0x80000000ull : 0x7fffffffull)) {
        return false;
    }
    *value = z->neg ? (sk_int_t)(0u - (sk_uint_t)m) : (sk_int_t)m;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, sk_uint_t *value) {
    unsigned long long m;
    if (z->neg || !mpz_mag_u64(z, &m) || m > 0xffffffffull) {
        return false;
    }
    *value = (sk_uint_t)m;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    unsigned long long m;
    if (!mpz_mag_u64(z, &m)) {
        return false;
    }
    if (z->neg) {
        if (m > 0x8000000000000000ull) {
            return false;
        }
        *value = (long long)(0 - m);
    } else {
        if (m > 0x7fffffffffffffffull) {
            return false;
        }
        *value = (long long)m;
    }
    return true;
}

sk_uint_t mpz_as_uint_truncated(const mpz_t *z) {
    sk_uint_t m = 0;
    if (z->len > 0) {
        m = z->dig[0];
    }
    if (z->len > 1) {
        m |= (sk_uint_t)z->dig[1] << MPZ_DIG_SIZE;
    }
    return z->neg ? -m : m;
}

sk_float_t mpz_as_float(const mpz_t *z) {
    size_t bits = mpz_bit_length(z);
    if (bits == 0) {
        return 0.0f;
    }
    if (bits > 130) {
        return z->neg ? -INFINITY : INFINITY;
    }
    // The top 40 bits, with every lower bit folded into the lowest one (sticky),
    // are exact in a double; the one rounding to float then sees whether the
    // value lies below, at or above a halfway point.
    unsigned long long top = 0;
    size_t top_bits = 0;
    size_t i = z->len;
    while (i > 0 && top_bits < 48) {
        top = (top << MPZ_DIG_SIZE) | z->dig[--i];
        top_bits += MPZ_DIG_SIZE;
    }
    bool sticky = false;
    for (size_t k = 0; k < i; ++k) {
        if (z->dig[k] != 0) {
            sticky = true;
            break;
        }
    }
    // top holds the highest top_bits bits of the (top_bits + 16 * i)-bit window.
    int exp2 = (int)(MPZ_DIG_SIZE * i);
    size_t used = bits - MPZ_DIG_SIZE * i;  // significant bits in top
    if (used > 40) {
        unsigned drop = (unsigned)(used - 40);
        if ((top & ((1ull << drop) - 1)) != 0) {
            sticky = true;
        }
        top >>= drop;
        exp2 += (int)drop;
    }
    if (sticky) {
        top |= 1;
    }
    double d = std::ldexp((double)top, exp2);
    sk_float_t f = (sk_float_t)d;
    return z->neg ? -f : f;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    // Little-endian two's complement first, reversed at the end if asked.
    mpz_dbl_dig_t carry = z->neg;
    size_t di = 0;
    mpz_dbl_dig_t cur = 0;
    unsigned cur_bits = 0;
    for (size_t i = 0; i < len; ++i) {
        if (cur_bits == 0) {
            mpz_dbl_dig_t d = di < z->len ? z->dig[di] : 0;
            ++di;
            if (z->neg) {
                d = (~d & MPZ_DIG_MASK) + carry;
                carry = d >> MPZ_DIG_SIZE;
                d &= MPZ_DIG_MASK;
            }
            cur = d;
            cur_bits = MPZ_DIG_SIZE;
        }
        buf[i] = (uint8_t)(cur & 0xff);
        cur >>= 8;
        cur_bits -= 8;
    }
    if (big_endian) {
        for (size_t i = 0; i < len / 2; ++i) {
            uint8_t t = buf[i];
            buf[i] = buf[len - 1 - i];
            buf[len - 1 - i] = t;
        }
    }
    size_t bits = mpz_bit_length(z);
    size_t room = 8 * len;
    if (!as_signed) {
        return !z->neg && bits <= room;
    }
    if (room == 0) {
        return z->len == 0;
    }
    if (!z->neg) {
        return bits <= room - 1;
    }
    // Negative: the magnitude may be at most 2^(room - 1), that is fewer than room
    // bits, or exactly the power of two with room bits.
    if (bits < room) {
        return true;
    }
    if (bits > room) {
        return false;
    }
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

// ---------------------------------------------------------------- text
static unsigned floor_log2(unsigned base) {
    unsigned n = 0;
    while ((2u << n) <= base) {
        ++n;
    }
    return n;
}

size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma) {
    if (base < 2 || base > 36) {
        return 0;
    }
    size_t num_digits = (z->len * MPZ_DIG_SIZE) / floor_log2(base) + 1;
    size_t num_commas = comma ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 2;  // sign and NUL
}

// dig /= d in place (d < 2^16); returns the remainder.
template <mpz_dbl_dig_t D>
static mpz_dbl_dig_t mpn_div_small_pass(mpz_dig_t *dig, size_t len) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | dig[i];
        dig[i] = (mpz_dig_t)(rem / D);
        rem %= D;
    }
    return rem;
}
static mpz_dbl_dig_t mpn_div_small_pass_var(mpz_dig_t *dig, size_t len, mpz_dbl_dig_t d) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | dig[i];
        dig[i] = (mpz_dig_t)(rem / d);
        rem %= d;
    }
    return rem;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    if (base < 2 || base > 36) {
        str[0] = 0;
        return 0;
    }
    size_t group = base == 10 ? 3 : 4;
    char *s = str;  // the text is built backwards, then reversed
    size_t ndig = 0;
    auto put_digit = [&](unsigned v) {
        if (comma && ndig > 0 && ndig % group == 0) {
            *s++ = comma;
        }
        *s++ = (char)(v < 10 ? '0' + v : base_char + (v - 10));
        ++ndig;
    };
    if (z->len == 0) {
        put_digit(0);
    } else {
        unsigned shift = 0;
        while ((1u << shift) < base) {
            ++shift;
        }
        if ((1u << shift) == base) {
            // A power of two: the digits are bit fields, read straight off.
            size_t bits = mpz_bit_length(z);
            for (size_t pos = 0; pos < bits; pos += shift) {
                size_t di = pos / MPZ_DIG_SIZE;
                unsigned off = (unsigned)(pos % MPZ_DIG_SIZE);
                mpz_dbl_dig_t w = z->dig[di];
                if (di + 1 < z->len) {
                    w |= (mpz_dbl_dig_t)z->dig[di + 1] << MPZ_DIG_SIZE;
                }
                put_digit((unsigned)((w >> off) & (base - 1)));
            }
        } else {
            // Divide a copy by base^k (the largest power below 2^16) per pass and
            // emit k digits from each remainder.
            mpz_dbl_dig_t chunk_div = base;
            unsigned chunk_len = 1;
            while (chunk_div * base < DIG_BASE) {
                chunk_div *= base;
                ++chunk_len;
            }
            mpz_dig_t stack_buf[16];
            mpz_dig_t *dig = tmp_alloc(stack_buf, SK_ARRAY_SIZE(stack_buf), z->len);
            memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
            size_t len = z->len;
            size_t passes = 0;
            while (len > 0) {
                // Decimal, by far the most common, divides by a constant.
                mpz_dbl_dig_t rem = base == 10 ? mpn_div_small_pass<10000>(dig, len)
                                               : mpn_div_small_pass_var(dig, len, chunk_div);
                len = mpn_remove_trailing_zeros(dig, len);
                for (unsigned k = 0; k < chunk_len; ++k) {
                    if (len == 0 && rem == 0) {
                        break;  // no leading zeros from the last chunk
                    }
                    put_digit((unsigned)(rem % base));
                    rem /= base;
                }
                if ((++passes & 63) == 0) {
                    mpz_check_point();
                }
            }
            tmp_free(dig, stack_buf);
        }
    }
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        for (size_t i = plen; i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    size_t n = (size_t)(s - str);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = str[i];
        str[i] = str[n - 1 - i];
        str[n - 1 - i] = t;
    }
    str[n] = 0;
    return n;
}

// ---------------------------------------------------------------- arithmetic
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len > 0 && !z->neg;
}

// dest = |z| + 1, or |z| - 1 for |z| >= 1, with the given sign.
static void mpz_mag_step(mpz_t *dest, const mpz_t *z, bool add_one, bool neg) {
    static const mpz_dig_t one = 1;
    size_t len = z->len;
    mpz_need_dig(dest, len + 1);
    const mpz_dig_t *src = z == dest ? dest->dig : z->dig;
    if (src != dest->dig && len > 0) {
        memcpy(dest->dig, src, len * sizeof(mpz_dig_t));
    }
    if (add_one) {
        dest->len = mpn_add_one(dest->dig, len);
    } else {
        dest->len = mpn_sub(dest->dig, dest->dig, len, &one, 1);
    }
    dest->neg = neg && dest->len > 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->neg) {
        mpz_mag_step(dest, z, false, false);  // ~(-m) == m - 1
    } else {
        mpz_mag_step(dest, z, true, true);  // ~m == -(m + 1)
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, sk_uint_t rhs) {
    if (lhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    size_t need = lhs->len + rhs / MPZ_DIG_SIZE + 1;
    if (rhs / MPZ_DIG_SIZE >= MPZ_MAX_DIG) {
        m_malloc_fail(MPZ_MAX_DIG * sizeof(mpz_dig_t));
    }
    bool neg = lhs->neg;
    mpz_need_dig(dest, need);  // dest may be lhs: its digits are kept
    dest->len = mpn_shl(dest->dig, lhs == dest ? dest->dig : lhs->dig, lhs->len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, sk_uint_t rhs) {
    if (lhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    bool neg = lhs->neg;
    // For negative numbers floor division by 2^rhs: one more if a 1 bit falls off.
    bool lost_bits = false;
    if (neg) {
        size_t n_whole = rhs / MPZ_DIG_SIZE;
        for (size_t i = 0; i < n_whole && i < lhs->len; ++i) {
            if (lhs->dig[i] != 0) {
                lost_bits = true;
                break;
            }
        }
        unsigned n_part = rhs % MPZ_DIG_SIZE;
        if (!lost_bits && n_whole < lhs->len && (lhs->dig[n_whole] & ((1u << n_part) - 1)) != 0) {
            lost_bits = true;
        }
    }
    mpz_need_dig(dest, lhs->len);
    const mpz_dig_t *src = lhs == dest ? dest->dig : lhs->dig;
    dest->len = mpn_shr(dest->dig, src, lhs->len, rhs);
    if (neg && lost_bits) {
        mpz_need_dig(dest, dest->len + 1);
        dest->len = mpn_add_one(dest->dig, dest->len);
    }
    dest->neg = neg && dest->len > 0;
}

// dest = lhs + rhs (subtract flips the sign of rhs).
static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    bool lneg = lhs->neg;
    bool rneg = rhs->neg != subtract;
    const mpz_t *big = lhs, *small = rhs;
    bool big_neg = lneg, small_neg = rneg;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        big_neg = rneg;
        small_neg = lneg;
    }
    size_t big_len = big->len, small_len = small->len;
    // Keep the operands' digits reachable even when dest is one of them and grows.
    mpz_need_dig(dest, big_len + 1);
    const mpz_dig_t *bd = big == dest ? dest->dig : big->dig;
    const mpz_dig_t *sd = small == dest ? dest->dig : small->dig;
    if (big_neg == small_neg) {
        dest->len = mpn_add(dest->dig, bd, big_len, sd, small_len);
    } else {
        dest->len = mpn_sub(dest->dig, bd, big_len, sd, small_len);
    }
    dest->neg = big_neg && dest->len > 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_sub(dest, lhs, rhs, false); }

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_sub(dest, lhs, rhs, true); }

// Digits for a result of up to n digits that goes to dest: dest's own buffer when it
// is big enough and belongs to neither operand (then the result is built in place,
// with no allocation and no copy), else a fresh one, which mpz_out_done hands over.
static mpz_dig_t *mpz_out_dig(mpz_t *dest, size_t n, const mpz_t *a, const mpz_t *b) {
    if (dest->dig != nullptr && dest->alloc >= n && dest->dig != a->dig && dest->dig != b->dig) {
        return dest->dig;
    }
    return dig_alloc(n < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : n);
}
static void mpz_out_done(mpz_t *dest, mpz_dig_t *d, size_t n, size_t len, bool neg) {
    if (d != dest->dig) {
        mpz_take_dig(dest, d, n < MPZ_NUM_DIG_FOR_INT ? MPZ_NUM_DIG_FOR_INT : n, len);
    } else {
        dest->len = len;
    }
    dest->neg = neg && len > 0;
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    bool neg = lhs->neg != rhs->neg;
    // The product never overlaps an operand: dest's digits only when they are not an
    // operand's, else a fresh buffer, so dest may alias either operand.
    size_t n = lhs->len + rhs->len;
    mpz_dig_t *d = mpz_out_dig(dest, n, lhs, rhs);
    const mpz_t *big = lhs->len >= rhs->len ? lhs : rhs;
    const mpz_t *small = big == lhs ? rhs : lhs;
    size_t len;
    // Long operands go the Karatsuba way if its scratch space can be had; short
    // ones, or a heap too full for the scratch, take the schoolbook rows.
    mpz_dig_t *scratch = nullptr;
    if (small->len >= MPZ_KARATSUBA_MIN_TOP) {
        scratch = (mpz_dig_t *)m_malloc_maybe_without_collect(mpn_mul_kara_scratch(big->len, small->len) *
                                                              sizeof(mpz_dig_t));
    }
    if (scratch != nullptr) {
        mpn_mul_kara(d, big->dig, big->len, small->dig, small->len, scratch);
        dig_free(scratch);
        len = mpn_remove_trailing_zeros(d, n);
    } else if (lhs->dig == rhs->dig && lhs->len == rhs->len) {
        mpn_sqr(d, lhs->dig, lhs->len);
        len = mpn_remove_trailing_zeros(d, n);
    } else {
        len = mpn_mul(d, big->dig, big->len, small->dig, small->len);  // rows over the shorter operand
    }
    mpz_out_done(dest, d, n, len, neg);
}

static void mpz_bitop(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitop op) {
    bool ineg = op == bitop::AND ? (lhs->neg && rhs->neg) : op == bitop::OR ? (lhs->neg || rhs->neg)
                                                                            : (lhs->neg != rhs->neg);
    size_t n = (lhs->len > rhs->len ? lhs->len : rhs->len) + 1;
    bool lneg = lhs->neg, rneg = rhs->neg;
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, n);
    const mpz_dig_t *ld = lhs == dest ? dest->dig : lhs->dig;
    const mpz_dig_t *rd = rhs == dest ? dest->dig : rhs->dig;
    dest->len = mpn_bitop(dest->dig, ld, llen, lneg, rd, rlen, rneg, op, ineg);
    dest->neg = ineg && dest->len > 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, bitop::AND); }
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, bitop::OR); }
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitop(dest, lhs, rhs, bitop::XOR); }

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // |lhs| >= 2 grows by at least (bits(lhs) - 1) bits per unit of exponent;
    // refuse at once what could never fit instead of squaring towards it.
    size_t lbits = mpz_bit_length(lhs);
    if (lbits >= 2 && rhs->len > 0) {
        sk_uint_t e;
        if (!mpz_as_uint_checked(rhs, &e) ||
            (unsigned long long)(lbits - 1) * e > (unsigned long long)MPZ_MAX_DIG * MPZ_DIG_SIZE) {
            m_malloc_fail(MPZ_MAX_DIG * sizeof(mpz_dig_t));
        }
    }
    mpz_t x, n;
    mpz_init_zero(&x);
    mpz_init_zero(&n);
    mpz_set(&x, lhs);
    mpz_set(&n, rhs);
    mpz_set_from_int(dest, 1);
    while (n.len > 0) {
        if (mpz_is_odd(&n)) {
            mpz_mul_inpl(dest, dest, &x);
        }
        mpz_shr_inpl(&n, &n, 1);
        if (n.len > 0) {
            mpz_mul_inpl(&x, &x, &x);
        }
    }
    mpz_deinit(&x);
    mpz_deinit(&n);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    mpz_t m, x, n, t;
    mpz_init_zero(&m);
    mpz_init_zero(&x);
    mpz_init_zero(&n);
    mpz_init_zero(&t);
    mpz_abs_inpl(&m, mod);
    bool mod_neg = mod->neg;
    mpz_divmod_inpl(nullptr, &x, lhs, &m);  // in [0, |mod|)
    mpz_set(&n, rhs);
    mpz_set_from_int(&t, 1);
    mpz_divmod_inpl(nullptr, &t, &t, &m);  // 1 % 1 == 0
    while (n.len > 0) {
        if (mpz_is_odd(&n)) {
            mpz_mul_inpl(&t, &t, &x);
            mpz_divmod_inpl(nullptr, &t, &t, &m);
        }
        mpz_shr_inpl(&n, &n, 1);
        if (n.len > 0) {
            mpz_mul_inpl(&x, &x, &x);
            mpz_divmod_inpl(nullptr, &x, &x, &m);
        }
    }
    if (mod_neg && t.len > 0) {
        mpz_sub_inpl(&t, &t, &m);  // the remainder takes the sign of the modulus
    }
    mpz_set(dest, &t);
    mpz_deinit(&m);
    mpz_deinit(&x);
    mpz_deinit(&n);
    mpz_deinit(&t);
}

// ---------------------------------------------------------------- division
// Bits of a digit array without leading zeros.
static size_t mpn_bit_length(const mpz_dig_t *d, size_t len) {
    return len == 0 ? 0 : len * MPZ_DIG_SIZE - (size_t)(sk_clz(d[len - 1]) - 16);
}

// floor(d / 2^s) for a shift that leaves at most 64 bits.
static uint64_t mpn_bits_above(const mpz_dig_t *d, size_t len, size_t s) {
    size_t w = s / MPZ_DIG_SIZE;
    unsigned b = (unsigned)(s % MPZ_DIG_SIZE);
    uint64_t acc = (uint64_t)d[w] >> b;
    for (size_t i = w + 1; i < len; ++i) {
        acc |= (uint64_t)d[i] << (MPZ_DIG_SIZE * (i - w) - b);
    }
    return acc;
}

// floor(num / den) when den has at least 33 bits and num at most 16 bits more than
// den (so the quotient is below 2^17). With D the top 32 bits of den and N the bits
// of num at and above the same position, the quotient lies in
// [floor(N / (D + 1)), floor(N / D)], and as D >= 2^31 while N < 2^49 the two ends
// differ by at most one: mostly they agree and no digit beyond the top ones is read;
// otherwise one pass decides whether num - hi * den is negative.
static uint32_t mpn_div_small_quotient(const mpz_dig_t *num, size_t numlen, const mpz_dig_t *den, size_t denlen) {
    size_t s = mpn_bit_length(den, denlen) - 32;
    uint64_t d = mpn_bits_above(den, denlen, s);
    uint64_t n = mpn_bits_above(num, numlen, s);
    uint64_t hi = n / d;
    uint64_t lo = n / (d + 1);
    if (hi != lo) {
        bool nonzero;
        if (mpn_submul<false>(nullptr, num, numlen, den, denlen, (uint32_t)hi, &nonzero) != 0) {
            return (uint32_t)lo;
        }
    }
    return (uint32_t)hi;
}

// out = in << s for s < 16 over n digits; returns the bits shifted out of the top.
static mpz_dig_t mpn_shl_bits(mpz_dig_t *out, const mpz_dig_t *in, size_t n, unsigned s) {
    if (s == 0) {
        memcpy(out, in, n * sizeof(mpz_dig_t));
        return 0;
    }
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t d = ((mpz_dbl_dig_t)in[i] << s) | carry;
        out[i] = (mpz_dig_t)d;
        carry = d >> MPZ_DIG_SIZE;
    }
    return (mpz_dig_t)carry;
}

// Truncating long division of magnitudes in base 2^16: quo = num / den (numlen - denlen
// + 1 digits, not stored when quo is null) and rem = num % den (denlen digits, not
// stored when rem is null). Neither output may alias num or den; num >= den > 0 and
// denlen >= 2. The divisor is normalised so that its top digit has the high bit set
// (the dividend is shifted by the same amount, the remainder shifted back); each
// quotient digit is estimated from the top digits and corrected downwards. Returns
// whether the remainder is non-zero.
static bool mpn_div(const mpz_dig_t *num, size_t numlen, const mpz_dig_t *den, size_t denlen, mpz_dig_t *quo,
                    size_t *quolen, mpz_dig_t *rem, size_t *remlen) {
    unsigned s = (unsigned)(sk_clz(den[denlen - 1]) - 16);
    mpz_dig_t ubuf[24], vbuf[16];
    mpz_dig_t *u = tmp_alloc(ubuf, SK_ARRAY_SIZE(ubuf), numlen + 1);
    u[numlen] = mpn_shl_bits(u, num, numlen, s);  // the spare top digit takes what moves out
    // An already normalised divisor is used as it stands.
    mpz_dig_t *vown = nullptr;
    const mpz_dig_t *v = den;
    if (s != 0) {
        vown = tmp_alloc(vbuf, SK_ARRAY_SIZE(vbuf), denlen);
        mpn_shl_bits(vown, den, denlen, s);
        v = vown;
    }
    size_t n = denlen;
    size_t m = numlen - denlen;
    mpz_dbl_dig_t vtop = v[n - 1], vnext = v[n - 2];
    for (size_t j = m + 1; j-- > 0;) {
        // Estimate the quotient digit from the top two digits of the remainder.
        mpz_dbl_dig_t num2 = ((mpz_dbl_dig_t)u[j + n] << MPZ_DIG_SIZE) | u[j + n - 1];
        mpz_dbl_dig_t qhat = num2 / vtop;
        mpz_dbl_dig_t rhat = num2 % vtop;
        while (qhat >= DIG_BASE || qhat * vnext > ((rhat << MPZ_DIG_SIZE) | u[j + n - 2])) {
            --qhat;
            rhat += vtop;
            if (rhat >= DIG_BASE) {
                break;
            }
        }
        // u[j..j+n] -= qhat * v
        bool nonzero;
        if (mpn_submul<true>(u + j, u + j, n + 1, v, n, (uint32_t)qhat, &nonzero) != 0) {
            // The estimate was one too big: add the divisor back.
            --qhat;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                c += (mpz_dbl_dig_t)u[i + j] + v[i];
                u[i + j] = (mpz_dig_t)(c & MPZ_DIG_MASK);
                c >>= MPZ_DIG_SIZE;
            }
            u[j + n] = (mpz_dig_t)((u[j + n] + c) & MPZ_DIG_MASK);
        }
        if (quo != nullptr) {
            quo[j] = (mpz_dig_t)qhat;
        }
        if (n >= 32) {
            mpz_check_point();
        }
    }
    if (quo != nullptr) {
        *quolen = mpn_remove_trailing_zeros(quo, m + 1);
    }
    // The remainder is the low n digits of u, shifted back.
    bool nonzero = mpn_remove_trailing_zeros(u, n) != 0;
    if (rem != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            mpz_dbl_dig_t d = ((mpz_dbl_dig_t)u[i] >> s) | ((i + 1 < n ? (mpz_dbl_dig_t)u[i + 1] << (MPZ_DIG_SIZE - s) : 0));
            rem[i] = (mpz_dig_t)(d & MPZ_DIG_MASK);
        }
        *remlen = mpn_remove_trailing_zeros(rem, n);
    }
    tmp_free(u, ubuf);
    if (vown != nullptr) {
        tmp_free(vown, vbuf);
    }
    return nonzero;
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        sk_raise_ZeroDivisionError();
    }
    const mpz_dig_t *num = lhs->dig, *den = rhs->dig;
    size_t numlen = lhs->len, denlen = rhs->len;
    bool lneg = lhs->neg, rneg = rhs->neg;
    // With differing signs a non-zero remainder moves the quotient one further from
    // zero and turns the remainder into |rhs| - rem (floor semantics). The room
    // below includes a digit for that step of the quotient.
    bool floor_fix = lneg != rneg;
    size_t qcap = numlen >= denlen ? numlen - denlen + 2 : 1;
    size_t rcap = denlen + 1;
    mpz_dig_t *q = dest_quo != nullptr ? mpz_out_dig(dest_quo, qcap, lhs, rhs) : nullptr;
    mpz_dig_t *r = dest_rem != nullptr ? mpz_out_dig(dest_rem, rcap, lhs, rhs) : nullptr;
    size_t qlen = 0, rlen = 0;
    bool rem_nonzero;
    if (mpn_cmp(num, numlen, den, denlen) < 0) {
        if (r != nullptr && numlen > 0) {
            memcpy(r, num, numlen * sizeof(mpz_dig_t));
        }
        rlen = numlen;
        rem_nonzero = numlen > 0;
    } else if (denlen == 1) {
        mpz_dbl_dig_t d = den[0];
        mpz_dbl_dig_t rem = 0;
        if (q != nullptr) {
            for (size_t i = numlen; i-- > 0;) {
                rem = (rem << MPZ_DIG_SIZE) | num[i];
                q[i] = (mpz_dig_t)(rem / d);
                rem %= d;
            }
            qlen = mpn_remove_trailing_zeros(q, numlen);
        } else {
            for (size_t i = numlen; i-- > 0;) {
                rem = ((rem << MPZ_DIG_SIZE) | num[i]) % d;
            }
        }
        if (r != nullptr) {
            r[0] = (mpz_dig_t)rem;
        }
        rlen = rem != 0 ? 1 : 0;
        rem_nonzero = rem != 0;
    } else if (denlen >= 3 && mpn_bit_length(num, numlen) - mpn_bit_length(den, denlen) <= 16) {
        // A quotient of at most 17 bits (as in digit-by-digit algorithms working on
        // numbers of about the same size): found from the top digits, the remainder
        // made in one pass when it is wanted. numlen <= denlen + 1 here.
        uint32_t qv = mpn_div_small_quotient(num, numlen, den, denlen);
        rem_nonzero = false;
        if (r != nullptr) {
            mpn_submul<true>(r, num, numlen, den, denlen, qv, &rem_nonzero);
            rlen = mpn_remove_trailing_zeros(r, numlen);
        } else if (floor_fix) {
            mpn_submul<false>(nullptr, num, numlen, den, denlen, qv, &rem_nonzero);
        }
        if (q != nullptr) {
            q[0] = (mpz_dig_t)qv;
            q[1] = (mpz_dig_t)(qv >> MPZ_DIG_SIZE);
            qlen = q[1] != 0 ? 2 : 1;
        }
    } else {
        rem_nonzero = mpn_div(num, numlen, den, denlen, q, &qlen, r, &rlen);
    }
    if (floor_fix && rem_nonzero) {
        if (q != nullptr) {
            qlen = mpn_add_one(q, qlen);
        }
        if (r != nullptr) {
            rlen = mpn_sub(r, den, denlen, r, rlen);
        }
    }
    if (dest_quo != nullptr) {
        mpz_out_done(dest_quo, q, qcap, qlen, lneg != rneg);
    }
    if (dest_rem != nullptr) {
        mpz_out_done(dest_rem, r, rcap, rlen, rneg);
    }
}
