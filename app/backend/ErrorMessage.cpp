#include "backend/ErrorMessage.h"

#include "records/PlimzetError.h"
#include "supabase/Error.h"

namespace plimzet {

QString errorMessage(const std::exception &error) {
    if (const auto *own = dynamic_cast<const PlimzetError *>(&error))
        return own->message();
    if (const auto *client = dynamic_cast<const supabase::Error *>(&error))
        return client->message();
    return QString::fromUtf8(error.what());
}

} // namespace plimzet
