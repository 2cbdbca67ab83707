#pragma once

#include <QByteArray>
#include <QString>

// The plimzet-server the `backend` ctest fixture started, read from the backend.env file it wrote
// ($PLIMZET_TEST_ENV_FILE). Each function throws std::runtime_error when the file or its value is missing.
namespace TestBackend {
QString url();           // e.g. "http://127.0.0.1:54331"
QByteArray dbConninfo(); // libpq conninfo of the cluster's superuser
QByteArray anonKey();    // the server's anon API key
QByteArray serviceKey(); // the server's service_role API key
QByteArray jwtSecret();  // the HS256 secret the server signs with
quint16 port();          // the port of url()
} // namespace TestBackend
