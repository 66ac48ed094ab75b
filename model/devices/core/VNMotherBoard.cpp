/*
 * Builds the mother board from its directory in the configuration tree, then tries the two
 * on-board cards, and hands the boards that were made to the unit if there is one.
 */
#include "VNMotherBoard.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QSplashScreen>

namespace VNModel {

VNMotherBoard::VNMotherBoard(VNAbstractUnit* unit) : VNDaughterCard(unit, 0, MOTHER_BOARD_FLAG) {}

bool VNMotherBoard::loadMotherBoard(VNAbstractUnit* unit, const QDir& deviceConfigDir, QSplashScreen* splash)
{
    if (splash)
        splash->showMessage(QStringLiteral("Loading mother board"), Qt::AlignLeft, Qt::black);
    QDir dir(deviceConfigDir.absoluteFilePath(QStringLiteral("motherboard")));
    QDir().mkpath(dir.absolutePath());
    const QString file = dir.absoluteFilePath(DATA_CONFIG_FILE);

    auto* board = new VNMotherBoard(unit);
    board->m_attributes->add(DAUGHTER_BOARD_TYPE + QStringLiteral("(String|R)=motherboard"), nullptr, true);
    // A failed load does not end the start-up: the board stays in use with default properties,
    // which are saved under the same name for a later load to read.
    if (!board->loadFromFile(file, true)) {
        VN_WARNING("[MODEL] Failed to load Motherboard. No %s", VN_CSTR(file));
        board->initializeDefaultProperties();
        board->saveToFile(file);
    }
    if (unit)
        unit->addCard(board);

    // Card 1 goes first, so it also comes before card 0 when both are added to the unit.
    for (int number : {1, 0}) {
        auto* card = new VNDaughterCard(unit, number, MOTHER_BOARD_FLAG);
        if (card->loadCard(&dir, splash)) {
            card->setLoaded(true);
            (number == 1 ? board->m_card1 : board->m_card0) = card;
            if (unit)
                unit->addCard(card);
        } else {
            delete card;
        }
    }
    return true;
}

} // namespace VNModel
