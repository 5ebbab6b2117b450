// Small routines shared by the foundation's classes.
#pragma once

#include <string>

namespace kvo {

// Appends text and CR LF to the file, creating it; callers are serialised process-wide.
// Raises kvoException::EkvoLogException "Não foi possível gravar o arquivo %s." when the file
// cannot be opened or written, "Não foi possível fechar o arquivo %s." when closing fails.
void AppendLineToFile(const std::string& aText, const std::string& aFileName);

}  // namespace kvo
