// Any branch description: building the tree and printing both forms must not
// crash or loop; when every name is a plain word, reading the description
// form back gives the same command list and the same description form.
#include "VNAPIManager.h"
#include "VNScpiParser.h"
#include "fuzzsupport.h"

#include <QRegularExpression>
#include <cstdlib>

using namespace VNModel;

namespace {

bool plain(const VNScpiItem* node)
{
    static const QRegularExpression word(QStringLiteral("\\A\\w+\\z"));
    // Comments and attributes without the grammar's own characters.
    static const QRegularExpression text(
        QStringLiteral("\\A(?:[^\\x00-\\x1f0-9\\-{}:'()][^\\x00-\\x1f{}:'()]*)?\\z"));
    for (const VNScpiItem* child : node->children()) {
        if (!word.match(child->name()).hasMatch() || !text.match(child->comment()).hasMatch() ||
            !text.match(child->attributeName()).hasMatch() || !plain(child))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const QString description = vnfuzz::text(data, size);
    // One handler table for all inputs: building it (some hundred named
    // handlers) cost a quarter of an input.
    static VNAPIManager api(nullptr, nullptr);
    VNScpiParser parser(api, description);
    if (!parser.root())
        return 0;
    const QString code = parser.saveTree(true);
    const QString list = parser.saveTree(false);
    if (!plain(parser.root()))
        return 0;

    VNScpiParser copy(api, QStringLiteral("X"));
    copy.removeBranch(copy.getNode(QStringLiteral("X")));
    copy.createBranches(code);
    if (copy.saveTree(false) != list)
        std::abort();
    if (copy.saveTree(true) != code)
        std::abort();
    return 0;
}
