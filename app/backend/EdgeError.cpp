#include "backend/EdgeError.h"

#include "records/ApiError.h"
#include "records/DecodingError.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace plimzet {

std::optional<PlimzetError> edgeErrorFromBody(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        try {
            const ApiError apiError = ApiError::fromJson(document.object());
            if (apiError.message && !apiError.message->isEmpty())
                return PlimzetError(*apiError.message, apiError.code);
        } catch (const DecodingError &) {
            // A body of another shape is shown as text below.
        }
    }
    if (body.isEmpty())
        return std::nullopt;
    // ConvertInitialBom keeps a leading U+FEFF: the text reaches the person exactly as sent.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        return std::nullopt;
    return PlimzetError(text);
}

} // namespace plimzet
