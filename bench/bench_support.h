// Shared pieces of the benchmark programs: the reference cost every XML-producing figure is
// compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace kvo::bench {

// One libxml2 parse and UTF-8 serialisation of the document.
inline void ParseAndSerialise(const std::string& aXml) {
    xmlDocPtr doc = xmlReadMemory(aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    benchmark::DoNotOptimize(size);
    xmlFree(text);
    xmlFreeDoc(doc);
}

}  // namespace kvo::bench
