#pragma once

#include <QString>
#include <exception>

// The sentence to print for a failure. An edge function that fails answers {"code","message"}
// (or plain text); its message is what a person should read, rather than the client's generic
// "Edge Function returned a non-2xx status code". Every other error prints its own message.
QString errorText(const std::exception &error);
