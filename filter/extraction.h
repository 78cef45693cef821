// olmfilter module: the extraction driver's writer loop (for tests of its progress rule) and its shared state.
#ifndef OLMFILTER_FILTER_EXTRACTION_H
#define OLMFILTER_FILTER_EXTRACTION_H

#include <cstdint>
#include <string>

#include "msg/message_writer.h"
#include "olmfilter/olmfilter.h"

class OLMXmlReader;
struct DocumentState;

// Begin, Step until it reports 100 (each result handed to progress, sign-extended from 16 bits),
// then End. A nonzero answer from progress before 100 stops the loop without End; at 100 it does
// not prevent End. Returns false, with *code and *reason, when Begin could not create the root
// storage or End could not complete the message; true when the item was written or stopped
// (*stopped tells which). Exceptions of the writer pass through.
bool OLMDriveWriter(OLMNodeWriter& writer, OLMXmlReader& reader, OlmProgressFn progress, void* progressData,
                    bool* stopped, int32_t* code, std::string* reason);

// Frees the state the conversions of a document share (the readers' cache and the bytes it keeps).
void OLMReleaseExtractionInput(DocumentState& state);

#endif
