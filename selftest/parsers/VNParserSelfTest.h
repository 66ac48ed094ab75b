// What the two parser self-tests share: the pairing of magnet groups with
// magnet supplies that both do first, and the checks of a legacy reply.
#pragma once

#include <QString>

namespace VNParserSelfTest {

// Adds the i-th magnet supply of the registry to the i-th magnet group (row
// 0) and makes it the group's switch-heater supply, for each i below the
// shorter list's length. Reports nothing.
void pairMagnetGroupsAndSupplies();

// A reply of a read command ("R" and a number): whether it begins with "R"
// and the rest, read as a plain decimal number (0 when it is none), is
// exactly value.
bool readsPlain(const QString& reply, double value);
// As readsPlain, the rest read as a number with an optional unit (converted
// to the unit's base); a text without number never matches.
bool readsWithUnits(const QString& reply, double value);

} // namespace VNParserSelfTest
