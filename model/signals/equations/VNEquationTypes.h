// Operators and built-in functions of equations.
//
// The equation term classes (VNBasicTerm, VNAdvancedTerm and VNCondition) and
// their function tables use these two numberings; the interval arithmetic of
// VNRange maps ranges through them. The values are stored with equations and
// index the operator and function tables, so they must not be renumbered.
#pragma once

namespace VNModel {

// How a node's value is combined with the value accumulated so far.
enum Operation_t {
    OP_REPLACE = 0,         // ":="
    OP_REQUEST = 1,         // "~"
    OP_ADD = 2,             // "+"
    OP_SUB = 3,             // "-"
    OP_MULT = 4,            // "*"
    OP_DIV = 5,             // "/"
    OP_QUERY = 6,           // "?"
    OP_GREATER = 7,         // ">"
    OP_SMALLER = 8,         // "<"
    OP_GREATER_EQUAL = 9,   // ">="
    OP_SMALLER_EQUAL = 10,  // "<="
    OP_DIFFERENT = 11,      // "<>", also "!="
    OP_EQUAL = 12,          // "=", also "=="
    OP_ALTERNATIVE = 13,    // ":"
    OP_AND = 14,            // "&", also "&&"
    OP_OR = 15,             // "|", also "||"
    OP_SEQUENCE = 16        // "->", also ";"
};

// Built-in function of a node; 0 is "no function".
enum Function_t {
    FN_NONE = 0,
    FN_ABS = 1,          // "abs"
    FN_MAX = 2,          // "max"
    FN_MIN = 3,          // "min"
    FN_AVG = 4,          // "avg"
    FN_ROLLAVG = 5,      // "rollavg"
    FN_MEDIAN = 6,       // "median"
    FN_DIF = 7,          // "dif"
    FN_SLOPE = 8,        // "slope"
    FN_STABLE = 9,       // "stable"
    FN_PERC = 10,        // "perc"
    FN_ACTIVE = 11,      // "active"
    FN_INACTIVE = 12,    // "inactive"
    FN_DELAY = 13,       // "delay"
    FN_WAIT = 14,        // "wait"
    FN_IF = 15,          // "if"
    FN_WHEN = 16,        // "when"
    FN_WHILE = 17,       // "while"
    FN_LOG = 18,         // "log"
    FN_LN = 19,          // "ln"
    FN_EXP = 20,         // "exp"
    FN_POW = 21,         // "pow"
    FN_SIN = 22,         // "sin"
    FN_COS = 23,         // "cos"
    FN_TAN = 24,         // "tan"
    FN_ASIN = 25,        // "asin"
    FN_ACOS = 26,        // "acos"
    FN_ATAN = 27,        // "atan"
    FN_TRIANG = 28,      // "triang"
    FN_ASSIGN = 29,      // "assign"
    FN_RESET = 30,       // "reset"
    FN_ACTIVATE = 31,    // "activate"
    FN_DEACTIVATE = 32,  // "deactivate"
    FN_BUTTERWORTH = 33, // "butterworth"
    FN_POLY = 34,        // "poly"
    FN_RAND = 35,        // "rand"
    FN_USER = 36,        // "user"
    FN_DISPLAY = 37,     // "display"
    FN_CUSTOM = 38,      // "custom"
    FN_RECORD = 39       // "record"
};

} // namespace VNModel
