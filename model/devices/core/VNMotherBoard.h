// The mother board: a card of its own (number 0, flag "MB", board type
// "motherboard") with two on-board cards, number 1 (sensor side, "MB1") and
// number 0 (heater side, "MB0"), loaded from the "motherboard" directory of
// the device configuration tree.
#pragma once

#include "VNDaughterCard.h"

class QSplashScreen;

namespace VNModel {

class VNMotherBoard : public VNDaughterCard
{
public:
    explicit VNMotherBoard(VNAbstractUnit* unit);

    // Loads the mother board and its two on-board cards; an on-board card
    // that fails to load is dropped. The boards made are added to the
    // unit's cards. Always true.
    static bool loadMotherBoard(VNAbstractUnit* unit, const QDir& deviceConfigDir, QSplashScreen* splash);

    VNDaughterCard* getOnBoardCard(int number) const { return number == 1 ? m_card1 : number == 0 ? m_card0 : nullptr; }

private:
    VNDaughterCard* m_card1 = nullptr;
    VNDaughterCard* m_card0 = nullptr;
};

} // namespace VNModel
