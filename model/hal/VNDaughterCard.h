// A plug-in card of the daughter-board bus. This header holds the card-type
// vocabulary shared by the cards, the settings screen, the remote update
// command and the firmware updater:
//
//   VNBoardTypes       the board-type tokens in board-type number order (the
//                      number a card's "board_type" file reports indexes it;
//                      12 entries, 0 "None" .. 11 "shim")
//   VNBootLoaderFiles  token -> firmware file pattern ("*.a43" S-record
//                      files), no entry for "None"
//
// Both are created once, on first use, under their class's static mutex,
// and only read afterwards.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace VNModel {

class VNDaughterCard
{
public:
    class VNBoardTypes : public QStringList
    {
    public:
        static VNBoardTypes* getInstance();
        // The token of a board-type number; empty outside 0..11.
        static QString token(int number);

        static VNBoardTypes* ms_pInstance;
        static QMutex ms_consMutex;
        QMutex m_mutex;

    private:
        VNBoardTypes();
    };

    class VNBootLoaderFiles : public QHash<QString, QString>
    {
    public:
        static VNBootLoaderFiles* getInstance();

        static VNBootLoaderFiles* ms_pInstance;
        static QMutex ms_consMutex;
        QMutex m_mutex;

    private:
        VNBootLoaderFiles();
    };

    // The firmware file pattern of a board-type token (case-sensitive); empty
    // for "None" and for any other text.
    static QString getBootFile(const QString& token);
};

} // namespace VNModel
