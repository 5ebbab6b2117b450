// The process-wide cache of XSD data models: what one generation of a model did (the datasets
// and fields it made, in order, the hooks' places and the namespace maps), kept per set of
// generation inputs, so that the next model of the same mapping file and schema is built from
// the record instead of reading and walking the schema again. A record holds no dataset and no
// record data: every model builds its own datasets from it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kvoFileStamp.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

enum class TkvoXsdModelStepKind {
    DataSet,          // a new dataset at the end of the list
    Master,           // a dataset becomes the detail of another
    Field,            // a new field of a dataset
    AssociationName,  // a dataset's association name changes
    Abstract,         // the start element's dataset is marked abstract or not
    Finish,           // a dataset's fields are complete: the hook runs, the table is created
};

struct TkvoXsdModelStep {
    TkvoXsdModelStepKind kind = TkvoXsdModelStepKind::DataSet;
    // The dataset the step acts on, by its position in the list.
    int dataSet = -1;
    // Master: the master's position; Field of a handle: the linked dataset's (-1 for none).
    int link = -1;
    // DataSet: name; Field: the schema name (the field name unless mapped or taken);
    // AssociationName: the new name.
    std::string name;
    std::string xpath;
    // DataSet: type name; Field: the field kind.
    std::string typeName;
    // Field: the name the mapping file gives ("" for none).
    std::string mappedName;
    // DataSet: association name (associative datasets); Master: master name, index field
    // names and master fields ("" leaves them as they are).
    std::string associationName;
    std::string masterName;
    std::string indexFieldNames;
    std::string masterFields;
    // DataSet: associative; Field: bidirectional; Abstract: the value.
    bool flag = false;
    // Field: a mandatory empty tag (gets the validate handler that refuses any value).
    bool mandatoryTag = false;
    int size = 0;
};

// One generation's record and the files it was read from.
struct TkvoXsdModelRecord {
    std::vector<TkvoXsdModelStep> steps;
    int principal = -1;
    // The walk settings as the generation left them.
    std::string startNode;
    std::string fieldNamesSection;
    std::string xpathStartNode;
    bool endParsing = false;
    rtl::TStringList usedNamespaces;
    rtl::TStringList nsPrefixes;
    rtl::TStringList xpathsNamespaces;
    // Namespace -> the main schema's declaring name of it, for every recorded namespace.
    std::map<std::string, std::string> namespaceDeclarations;
    // Every schema file the generation read or looked for, with its stamp then.
    std::vector<std::pair<std::string, TkvoFileStamp>> files;
};

// The record kept for aKey whose mapping file had aMapping when it was read and whose schema
// files are unchanged; null when there is none. Safe to call from several threads.
std::shared_ptr<const TkvoXsdModelRecord> FindXsdModelRecord(const std::string& aKey, const TkvoFileStamp& aMapping);
// Keeps aRecord for aKey, replacing an older one.
void StoreXsdModelRecord(const std::string& aKey, const TkvoFileStamp& aMapping,
                         std::shared_ptr<const TkvoXsdModelRecord> aRecord);

}  // namespace kvo
