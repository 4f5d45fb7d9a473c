/* The event columns of the MEX functions, in the order of qvdjnl_event. */
#include "qvdjnl_mex.h"

/* Ties each event column's name to its kind and its byte offset in qvdjnl_event, so that reading
   and writing loop over one table instead of naming fields. A kind must match the width of its C
   field, since values are copied as raw bytes. */
const qvdjnl_mex_column qvdjnl_mex_columns[QVDJNL_MEX_COLUMNS] = {
    {"time_ns", QVDJNL_MEX_INT64, offsetof(qvdjnl_event, time_ns)},
    {"device", QVDJNL_MEX_INT32, offsetof(qvdjnl_event, device)},
    {"command", QVDJNL_MEX_INT32, offsetof(qvdjnl_event, command)},
    {"signal", QVDJNL_MEX_INT32, offsetof(qvdjnl_event, signal)},
    {"value_type", QVDJNL_MEX_INT32, offsetof(qvdjnl_event, value_type)},
    {"value_int", QVDJNL_MEX_INT64, offsetof(qvdjnl_event, value_int)},
    {"value_double", QVDJNL_MEX_DOUBLE, offsetof(qvdjnl_event, value_double)},
    {"value_duration_ns", QVDJNL_MEX_INT64, offsetof(qvdjnl_event, value_duration_ns)},
    {"value_valid", QVDJNL_MEX_LOGICAL, offsetof(qvdjnl_event, value_valid)},
    {"value_bool", QVDJNL_MEX_LOGICAL, offsetof(qvdjnl_event, value_bool)},
};

/* QVDjnlEvent's default: nothing set. */
const qvdjnl_event qvdjnl_mex_default_event = {-1, -1, -1, -1, -1, 0, 0.0, -1, 0, 0, {0, 0, 0, 0, 0, 0}};

/* The writer skips the element checks when an input already has this class. */
mxClassID qvdjnl_mex_class_of(qvdjnl_mex_kind kind) {
    switch (kind) {
        case QVDJNL_MEX_INT64: return mxINT64_CLASS;
        case QVDJNL_MEX_INT32: return mxINT32_CLASS;
        case QVDJNL_MEX_DOUBLE: return mxDOUBLE_CLASS;
        default: return mxLOGICAL_CLASS;
    }
}

/* Bytes per element in the MATLAB array, used to size the read buffers: 1000 int32 rows take 4000.
   It must agree with the class above, whose array takes over that buffer. */
size_t qvdjnl_mex_width_of(qvdjnl_mex_kind kind) {
    switch (kind) {
        case QVDJNL_MEX_INT64: return sizeof(int64_t);
        case QVDJNL_MEX_INT32: return sizeof(int32_t);
        case QVDJNL_MEX_DOUBLE: return sizeof(double);
        default: return sizeof(mxLogical);
    }
}
