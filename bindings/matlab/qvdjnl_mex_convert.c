/* Exact conversion of MATLAB's numeric and logical elements to the C types
   of the event columns: a value is taken only when the column's type holds
   it unchanged, so that no event is written other than the caller gave it. */
#include "qvdjnl_mex.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* An element's value in one of three exact forms. */
typedef enum { eSigned, eUnsigned, eFloating } NumberForm;
typedef struct {
    NumberForm form;
    int64_t s;
    uint64_t u;
    double d;
} Number;

static const double g_dTwoTo63 = 9223372036854775808.0;
static const double g_dTwoTo64 = 18446744073709551616.0;

int qvdjnl_mex_is_number_array(const mxArray* value) {
    return (mxIsNumeric(value) || mxIsLogical(value)) && !mxIsComplex(value) && !mxIsSparse(value);
}

qvdjnl_mex_numbers qvdjnl_mex_numbers_of(const mxArray* value) {
    qvdjnl_mex_numbers numbers;
    numbers.id = mxGetClassID(value);
    numbers.data = mxGetData(value);
    return numbers;
}

static Number Element(const qvdjnl_mex_numbers* numbers, size_t i) {
    const void* data = numbers->data;
    Number n;
    memset(&n, 0, sizeof n);
    n.form = eSigned;
    switch (numbers->id) {
        case mxLOGICAL_CLASS: n.s = ((const mxLogical*)data)[i] ? 1 : 0; break;
        case mxINT8_CLASS: n.s = ((const int8_t*)data)[i]; break;
        case mxINT16_CLASS: n.s = ((const int16_t*)data)[i]; break;
        case mxINT32_CLASS: n.s = ((const int32_t*)data)[i]; break;
        case mxINT64_CLASS: n.s = ((const int64_t*)data)[i]; break;
        case mxUINT8_CLASS: n.s = ((const uint8_t*)data)[i]; break;
        case mxUINT16_CLASS: n.s = ((const uint16_t*)data)[i]; break;
        case mxUINT32_CLASS: n.s = ((const uint32_t*)data)[i]; break;
        case mxUINT64_CLASS:
            n.form = eUnsigned;
            n.u = ((const uint64_t*)data)[i];
            break;
        case mxSINGLE_CLASS:
            n.form = eFloating;
            n.d = ((const float*)data)[i];
            break;
        default:
            n.form = eFloating;
            n.d = ((const double*)data)[i];
            break;
    }
    return n;
}

/* The value as an int64_t when it is a whole number in its range. */
static int ToInt64(Number n, int64_t* out) {
    switch (n.form) {
        case eSigned: *out = n.s; return 1;
        case eUnsigned:
            if (n.u > (uint64_t)INT64_MAX) return 0;
            *out = (int64_t)n.u;
            return 1;
        default:
            /* NaN fails every comparison. */
            if (!(n.d >= -g_dTwoTo63 && n.d < g_dTwoTo63) || floor(n.d) != n.d) return 0;
            *out = (int64_t)n.d;
            return 1;
    }
}

/* The value as a double when the double holds it exactly. */
static int ToDouble(Number n, double* out) {
    double d;
    switch (n.form) {
        case eFloating: *out = n.d; return 1;
        case eSigned:
            d = (double)n.s;
            /* 2^63 itself is out of int64_t's range: no exact match. */
            if (d >= g_dTwoTo63 || (int64_t)d != n.s) return 0;
            *out = d;
            return 1;
        default:
            d = (double)n.u;
            if (d >= g_dTwoTo64 || (uint64_t)d != n.u) return 0;
            *out = d;
            return 1;
    }
}

int qvdjnl_mex_convert(const qvdjnl_mex_numbers* numbers, size_t i, qvdjnl_mex_kind kind, void* out) {
    const Number n = Element(numbers, i);
    int64_t ll;
    switch (kind) {
        case QVDJNL_MEX_INT64:
            if (!ToInt64(n, &ll)) return 0;
            memcpy(out, &ll, sizeof ll);
            return 1;
        case QVDJNL_MEX_INT32: {
            int32_t v;
            if (!ToInt64(n, &ll) || ll < INT32_MIN || ll > INT32_MAX) return 0;
            v = (int32_t)ll;
            memcpy(out, &v, sizeof v);
            return 1;
        }
        case QVDJNL_MEX_DOUBLE: {
            double d;
            if (!ToDouble(n, &d)) return 0;
            memcpy(out, &d, sizeof d);
            return 1;
        }
        default: {
            uint8_t b;
            if (!ToInt64(n, &ll) || (ll != 0 && ll != 1)) return 0;
            b = (uint8_t)ll;
            memcpy(out, &b, sizeof b);
            return 1;
        }
    }
}

void qvdjnl_mex_element_text(const qvdjnl_mex_numbers* numbers, size_t i, char* text, size_t size) {
    const Number n = Element(numbers, i);
    switch (n.form) {
        case eSigned: snprintf(text, size, "%lld", (long long)n.s); break;
        case eUnsigned: snprintf(text, size, "%llu", (unsigned long long)n.u); break;
        default: snprintf(text, size, "%.17g", n.d); break;
    }
}
