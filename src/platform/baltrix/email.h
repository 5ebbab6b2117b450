// E-mail over libcurl SMTP: a MIME message (text or HTML body in UTF-8, attachments in
// Base64) sent with the e-mail settings, in the TLS mode they choose, always verified.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/baltrix/settings.h"

namespace kvo::baltrix {

// The addresses of a list separated by ";" or ",", trimmed, blanks dropped.
std::vector<std::string> SplitAddresses(std::string_view list);
// The bare address of "Name <address>", or the text itself.
std::string AddressOf(std::string_view mailbox);
// Text for a header: itself when ASCII, else RFC 2047 UTF-8 encoded words.
std::string EncodeHeaderText(std::string_view text);

// Sends one message to recipient (a list), with the copies and blind copies of email and the
// attachment files of attachments (one path per line). TLS trusts the system's authorities
// and the extra ones of extraCaFile. Raises EBaltrixError naming the cause, without the
// password. Authentication is sent only over TLS, unless the mode is utNoTLSSupport.
void SendMail(const EmailSettings& email, const std::string& extraCaFile,
              const std::string& recipient, const std::string& attachments);

}  // namespace kvo::baltrix
