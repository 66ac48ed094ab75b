// Token spans of a definition line, recorded for the script code editor.
// A decoder given a locator records its spans in text order and stops as
// soon as a recording reports that the span holding the cursor is found.
#pragma once

#include <QList>

// Kind of a script token or section; the display names are s_scriptTypes
// (VNConstants.h), in value order.
enum scriptOptions_t {
    SCRIPT_NONE = 0,
    SCRIPT_ERROR = 1,
    SCRIPT_LEGEND = 2,
    SCRIPT_TRACE = 3,
    SCRIPT_SIGNAL_PARENT = 4,
    SCRIPT_LEGEND_PARENT = 5,
    SCRIPT_TRACE_PARENT = 6,
    SCRIPT_STRUCTURE_PARENT = 7,
    SCRIPT_PEN = 8,
    SCRIPT_FONT = 9,
    SCRIPT_ALIGNMENT = 10,
    SCRIPT_IMAGE = 11,
    SCRIPT_COLOR = 12,
    SCRIPT_SIZE = 13,
    SCRIPT_SIGNAL = 14,
    SCRIPT_ATTRIBUTE = 15,
    SCRIPT_FUNCTION = 16,
    SCRIPT_OPERATOR = 17,
    SCRIPT_NUMBER = 18,
    SCRIPT_FORMAT = 19,
    SCRIPT_FORMAT_OPTIONS = 20,
    SCRIPT_NAME_FORMAT = 21,
    SCRIPT_CONTROL_OPTIONS = 22,
    SCRIPT_LIMITS = 23,
    SCRIPT_SCALING = 24,
    SCRIPT_POSITION = 25,
    SCRIPT_DIMENSIONS = 26,
    SCRIPT_HAL = 27,
    SCRIPT_HAL_OPTIONS = 28,
    SCRIPT_COMMAND = 29,
    SCRIPT_CONDITION = 30,
    SCRIPT_ALARM = 31,
    SCRIPT_STRUCTURE = 32,
    SCRIPT_BASE = 33,
    SCRIPT_POLYNOMIAL = 34,
    SCRIPT_CLOSE_POLYNOMIAL = 35,
    SCRIPT_SHIFT = 36,
    SCRIPT_CLOSE_SHIFT = 37,
    SCRIPT_OPEN_FORMAT = 38,
    SCRIPT_CLOSE_FORMAT = 39
};

namespace VNModel {

class VNScriptLocator
{
public:
    // remaining: the cursor's offset in the line at the start of a scan.
    explicit VNScriptLocator(int remaining = 0) : m_remaining(remaining) {}

    // Records one span; true once the span holding the cursor is recorded.
    bool processItem(int length, scriptOptions_t kind);

    QList<scriptOptions_t> m_kinds;  // kind of each recorded span, in text order
    QList<int> m_lengths;            // length of each recorded span
    scriptOptions_t m_kind = SCRIPT_ERROR; // kind of the span holding the cursor
    bool m_found = false;            // the span holding the cursor is recorded
    int m_remaining = 0;             // characters still to pass before the cursor
    int m_length = 0;                // length of the span being recorded
};

} // namespace VNModel
