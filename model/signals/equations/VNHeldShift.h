// The value of a window statistic's shift chain, read once an evaluation.
//
// A window statistic over a signal reads its operand at the shift (a
// shifted read) and then takes its window from the same shift. The chain
// runs once: the operand read holds its value for the window of the same
// evaluation, which takes it. Each level of statistics nested in shifts
// ran the levels below it twice otherwise, so a few hundred characters of
// nested windows took seconds a pass. The value is held per thread: an
// evaluation runs on one thread from the operand read to the window.
#pragma once

namespace VNModel {

class VNBasicTerm;

namespace heldshift {

// Holds value as node's shift for the statistic that follows.
void hold(const VNBasicTerm* node, double value);
// Takes the value held for node, if the operand read held one: true then.
bool take(const VNBasicTerm* node, double* value);

} // namespace heldshift

} // namespace VNModel
