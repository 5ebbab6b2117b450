// Renders a layout over its data to a PDF file: cairo's PDF surface, pango for the texts
// (UTF-8, wrapping, DejaVu fonts), libqrencode for QR codes (level M).
#pragma once

#include <string>

#include "platform/report/report_data.h"
#include "platform/report/report_layout.h"

namespace kvo::report {

// Writes the PDF to a temporary file beside aDestino and renames it into place, so a
// failure (an unknown field, an image that is not one) leaves aDestino as it was. The
// folder of aDestino must exist. Errors raise EReportError naming the layout and element.
void RenderizarPdf(const TLayout& aLayout, const TDados& aDados, const std::string& aDestino);

// Evaluates an expression of a layout over the first row of each table (for tests and for
// callers that need one value the way the layout sees it).
std::string AvaliarExpressao(const std::string& aExpressao, const TDados& aDados);

}  // namespace kvo::report
