// Test support: runs the independent .msg readers (msgconvert, @kenjiuno/msgreader, olefile) on a written file.
#pragma once

#include <string>

#include "support/shell.h"

namespace olmtest::readers {

// True when CI=true: a missing reader is then a failure, not a skip.
using olmtest::inCi;

// What one reader made of a file.
struct Outcome {
    bool available = false;  // the reader is installed
    int status = -1;         // its exit status (0: it read the file)
    std::string out;         // its standard output
    std::string err;         // its standard error
};

// msgconvert (libemail-outlook-message-perl): the message converted to MIME text. Known limits of
// this reader: a subject that is not ASCII goes into the header as raw Latin-1 bytes; a message
// without any body is given the charset of PidTagInternetCodepage and fails when that is 1200
// (Perl's Encode has no "CP1200"), which is why such messages say 65001; an HTML body alone is
// labelled "charset=CP1200".
Outcome msgconvert(const std::string& msgPath);
// tests/readers/msgdump.js over @kenjiuno/msgreader: one JSON object with "fields", "props",
// "named" (each with "set", "lid" or "name", "tag", "value"), "recipients" and "attachments".
Outcome msgdump(const std::string& msgPath);
// olefile: the root storage's CLSID as olefile prints it ("00020D0B-0000-0000-C000-000000000046").
Outcome olefileRootClsid(const std::string& msgPath);

// For a test that needs the reader: true when it is available. Otherwise adds a failure in CI,
// or notes the skip on stderr, and returns false.
bool require(const Outcome& outcome, const char* reader);

// Shell-quotes one argument.
using olmtest::quote;

}  // namespace olmtest::readers
