/*
 * Keeps the message and its UTF-8 bytes; m_what relies on m_message being declared first.
 */
#include "supabase/Error.h"

namespace supabase {

Error::Error(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

} // namespace supabase
