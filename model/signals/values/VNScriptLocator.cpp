#include "VNScriptLocator.h"

namespace VNModel {

bool VNScriptLocator::processItem(int length, scriptOptions_t kind)
{
    m_kinds.append(kind);
    m_lengths.append(length);
    m_length = length;
    if (m_found)
        return true; // the kind at the cursor stays that of the first span found
    if (m_remaining < length) {
        m_kind = kind;
        m_found = true;
        return true;
    }
    m_remaining -= length;
    return m_found;
}

} // namespace VNModel
