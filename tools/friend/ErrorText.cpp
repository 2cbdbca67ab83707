#include "ErrorText.h"

#include "supabase/Error.h"
#include "supabase/functions/FunctionsHttpError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

// The message an edge function's error body carries, or nothing when it has none.
QString edgeMessage(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QString message = document.object().value(QStringLiteral("message")).toString();
        if (!message.isEmpty())
            return message;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

} // namespace

QString errorText(const std::exception &error) {
    if (const auto *http = dynamic_cast<const supabase::FunctionsHttpError *>(&error)) {
        const QString message = edgeMessage(http->body());
        if (!message.isEmpty())
            return message;
    }
    if (const auto *own = dynamic_cast<const supabase::Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
