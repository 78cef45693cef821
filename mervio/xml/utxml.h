/* mervio xml: UTXML, a bounded-memory XML pull reader over a host file object, with resumable positions. */
#ifndef MERVIO_XML_UTXML_H
#define MERVIO_XML_UTXML_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "../../include/olmfilter/file_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Model
 * -----
 * A reader walks one UTF-8 XML document and hands out one event per UTXMLReadNextTag call: a start
 * tag or an end tag. Text is never an event: the caller pulls the text of the element whose start
 * tag it has just received with UTXMLReadContent, or steps over it with UTXMLSkipContent.
 * Comments, processing instructions (the XML declaration included) and the DOCTYPE are stepped over
 * silently; no entity is ever declared, expanded from a DTD or loaded from outside.
 *
 * Everything the reader holds lives on the heap object whose address sits in the caller's 520-byte
 * UTXMLState; UTXMLDeInit frees it. Memory is a 64 KiB read buffer (grown while one start tag is
 * longer than it, up to the attribute limits, and shrunk again after it), the decoded attributes
 * of the current tag, and the names of the open elements; never the document's size. The
 * block's bytes may be copied to another block, which then holds the reader; the first one is
 * then cleared or dropped, never used again.
 *
 * Input is read from the host file object in blocks, starting at the position it has when
 * UTXMLInit is called, which must be its start (byte offset 0). Seek is needed only by
 * UTXMLRestoreStateInfo and UTXMLRewind, and wherever the reader goes on reading after bytes it
 * held (then it seeks where it reads next). Nothing but the reader may read or move the file
 * object while it reads: the reader takes the object to stand where its own last read left it.
 *
 * Events
 * ------
 *   <a>        start tag, flags UTXML_FLAG_START.
 *   </a>       end tag, flags UTXML_FLAG_END (0x1000), with the id of its start tag.
 *   <a/>       a start tag (UTXML_FLAG_START | UTXML_FLAG_EMPTY), then on the next call an end tag
 *              (UTXML_FLAG_END | UTXML_FLAG_EMPTY).
 * The tag id comes from the registered tag maps (UTXMLAddTagMap); a name in no map gets
 * UTXML_ID_UNKNOWN (-1). Names are compared as bytes, exactly as they stand in the document, prefix
 * and colon included (no namespace processing).
 *
 * When 101 (UTXML_CONTENT_PENDING) comes back
 * -------------------------------------------
 * Inside an element, UTXMLReadNextTag returns 101 and moves nothing when the next thing in the
 * document is character data (text, whitespace only or not, or a CDATA section) that the caller has
 * neither read to its end with UTXMLReadContent nor stepped over with UTXMLSkipContent. This covers
 * the text of an element whose start tag was delivered and the text that follows a child's end tag.
 * The caller then calls UTXMLSkipContent and reads again. Whitespace outside the root element is
 * never reported.
 *
 * Text
 * ----
 * UTXMLReadContent delivers the character data of the current element, from where the reader
 * stands up to the next start or end tag, as UTF-16: comments and processing instructions inside
 * it are left out, CDATA sections are included verbatim, references are replaced, CR LF and a lone
 * CR become LF. It delivers text only after a start tag (not after an end tag, nor after the start
 * tag of <a/>), so the text that follows a child's end tag can only be skipped.
 *
 * Decoding, and what is done with bad input
 * -----------------------------------------
 * - A UTF-8 byte order mark at offset 0 is skipped. A UTF-16 byte order mark gives
 *   UTXML_ERR_ENCODING (UTF-32 input ends in it or in UTXML_ERR_NUL_BYTE). An encoding
 *   declaration is not consulted: input is UTF-8.
 * - Replacement mode (option UTXML_OPT_REPLACE_INVALID, on by default): every maximal ill-formed
 *   UTF-8 subsequence (overlong forms, encoded surrogates, code points above U+10FFFF, stray or
 *   missing continuation bytes) becomes one U+FFFD; a control character other than tab, LF and CR,
 *   and U+FFFE / U+FFFF, become U+FFFD; a numeric character reference to a code point XML does not
 *   allow (0, other controls, surrogates, U+FFFE, U+FFFF, above U+10FFFF) becomes U+FFFD; an unknown
 *   entity name or a malformed reference is kept as the literal text ("&nbsp;" stays "&nbsp;").
 *   With the option off, each of these is an error instead (UTXML_ERR_INVALID_UTF8,
 *   UTXML_ERR_INVALID_CHAR, UTXML_ERR_BAD_REFERENCE).
 * - A NUL byte anywhere is always UTXML_ERR_NUL_BYTE.
 * - Attribute values are normalised: CR LF and CR become LF, then each literal tab, LF and CR
 *   becomes a space; characters written as references keep their value.
 * - Text and elements that are skipped (UTXMLSkipContent, UTXMLSkipTag) are checked for markup,
 *   tag nesting and NUL bytes only; their characters and attributes are not decoded.
 * - What was repaired or ignored is remembered: UTXMLGetRepairs hands out a flags word
 *   (UTXML_REPAIRED_*, UTXML_IGNORED_*) of everything met since UTXMLInit, so a caller can tell a
 *   document read exactly from one read with replacements. It covers what the reader decoded:
 *   delivered text, attribute names and values, and the names of delivered start tags (which are
 *   never decoded, only checked). Skipped text and elements are not examined, a restore keeps
 *   the word, and an error does not clear it.
 *
 * Errors
 * ------
 * A negative result of UTXMLReadNextTag is the end of the document (UTXML_END_OF_DOCUMENT) or an
 * error. Errors are sticky: once one happens, every later call that reads returns the same code.
 * UTXMLReadContent returns text decoded before an error with 0 and reports the error on the next
 * call, so no delivered text is lost.
 *
 * Saved positions
 * ---------------
 * UTXMLGetStateInfo writes 48 bytes that describe the reader's position between two events: the
 * byte offset of the next unread byte, the element depth and a few flags (inside text, inside a
 * CDATA section, the end tag of <a/> still to come, root element seen / closed). A
 * UTXMLRestoreStateInfo on any reader over the same document (a new one, or the same one later)
 * seeks to that byte offset and restarts at exactly the next event the saved reader would have
 * delivered: the same events, ids, attributes and text. For the pending end tag of <a/> it seeks to
 * the start of that tag instead and re-reads those few bytes. When the bytes from that offset on
 * are still in the reader's window (read before, consumed or not), it takes them from there: it
 * neither seeks nor reads until it needs bytes past them.
 * The names of the elements that were open at the saved position are not in those 48 bytes: after
 * a restore, end tags of elements opened after the restore are checked against their start tags
 * as usual; end tags that close elements opened before the saved position are accepted with any
 * name (their id is looked up by that name), and the document's end is still checked by depth.
 * Tag maps are not part of a saved position: the restored reader uses its own maps.
 */

/* ---- Result codes (all fit in 16 bits). ------------------------------------------------------ */

#define UTXML_OK 0
#define UTXML_NO_MORE_ATTRIBUTES 1  /* UTXMLGetNextAttribute: the tag has no further attribute */
#define UTXML_NO_MORE_CONTENT 2     /* UTXMLReadContent: the current element has no further text */
#define UTXML_CONTENT_PENDING 101   /* UTXMLReadNextTag: skip (or read) the pending text first */

#define UTXML_END_OF_DOCUMENT (-1)  /* the root element was closed and nothing but whitespace,
                                       comments or processing instructions follows */
#define UTXML_ERR_SEEK (-2)         /* the file object could not seek (restore) */
#define UTXML_ERR_UNCLOSED (-10)    /* the input ended while elements were still open */
#define UTXML_ERR_TRUNCATED (-11)   /* the input ended inside a tag, reference, comment, CDATA... */
#define UTXML_ERR_SYNTAX (-12)      /* malformed markup (bad name, missing '=' or quote, '<' in a
                                       value, text outside the root element, ...) */
#define UTXML_ERR_MISMATCHED_TAG (-13) /* an end tag does not match the open element */
#define UTXML_ERR_NO_ROOT (-14)     /* the document holds no element at all */
#define UTXML_ERR_AFTER_ROOT (-15)  /* an element or text after the root element was closed */
#define UTXML_ERR_NUL_BYTE (-16)    /* a NUL byte in the input */
#define UTXML_ERR_NAME_TOO_LONG (-17)      /* an element or attribute name over the name limit */
#define UTXML_ERR_TOO_MANY_ATTRIBUTES (-18) /* more attributes on one tag than the limit */
#define UTXML_ERR_ATTRIBUTE_TOO_LARGE (-19) /* one tag's attributes together over the byte limit */
#define UTXML_ERR_TOO_DEEP (-20)    /* elements nested deeper than the depth limit */
#define UTXML_ERR_DUPLICATE_ATTRIBUTE (-21) /* the same attribute name twice on one tag */
#define UTXML_ERR_BAD_REFERENCE (-22)  /* (replacement mode off) unknown entity or bad reference */
#define UTXML_ERR_INVALID_UTF8 (-23)   /* (replacement mode off) ill-formed UTF-8 */
#define UTXML_ERR_INVALID_CHAR (-24)   /* (replacement mode off) a character XML does not allow */
#define UTXML_ERR_ENCODING (-25)    /* a UTF-16 byte order mark (FF FE also starts UTF-32 LE) */
#define UTXML_ERR_BAD_ARGUMENT (-30) /* null pointer, unknown mode, reserved argument not zero */
#define UTXML_ERR_NOT_INITIALISED (-31) /* the state block holds no reader */
#define UTXML_ERR_NO_MEMORY (-32)
#define UTXML_ERR_BAD_POSITION (-33) /* UTXMLRestoreStateInfo: the 48 bytes are not a saved position */
#define UTXML_ERR_TOO_MANY_MAPS (-34) /* more distinct tag maps than UTXML_MAX_TAG_MAPS */
#define UTXML_ERR_MAP_NOT_SORTED (-35) /* a tag map not in strictly ascending byte order of names */
#define UTXML_ERR_BAD_OPTION (-36)   /* UTXMLSetOption: unknown option or value out of range */
#define UTXML_ERR_BUFFER_TOO_SMALL (-37) /* UTXMLReadContent: capacity 1 and the next character
                                            needs a surrogate pair; nothing was consumed */

/* ---- Limits (defaults; each can be changed with UTXMLSetOption). --------------------------------- */

#define UTXML_DEFAULT_MAX_DEPTH 4096
#define UTXML_DEFAULT_MAX_NAME 1024          /* bytes of one element or attribute name */
#define UTXML_DEFAULT_MAX_ATTRIBUTES 1024    /* attributes on one tag */
#define UTXML_DEFAULT_MAX_ATTRIBUTE_BYTES (1u << 20) /* bytes of one tag's attributes in the
                                                        document (names, values, quotes) */
#define UTXML_MAX_TAG_MAPS 32

/* ---- Types. ---------------------------------------------------------------------------------- */

/* The caller's state block. UTXMLInit stores the reader's heap object in it. A zero-filled block
 * holds no reader (UTXMLDeInit on it does nothing). */
typedef struct UTXMLState {
    uint64_t words[65];
} UTXMLState;

/* One row of a tag map: an id and a NUL-terminated 8-bit element name. A map is a constant array
 * of rows in strictly ascending byte order of the names (unsigned bytes, "Z" before "a"); the
 * reader keeps a pointer to it, so it must outlive the reader. */
typedef struct UTXMLTagMapEntry {
    uint32_t id;
    const char *name;
} UTXMLTagMapEntry;

/* The 16-byte tag information of one event. */
typedef struct UTXMLTagInfo {
    uint32_t depth;  /* offset 0: depth of the element, 1 for the root element */
    int32_t id;      /* offset 4: tag id from the maps, UTXML_ID_UNKNOWN for none */
    uint16_t flags;  /* offset 8: UTXML_FLAG_* */
    uint16_t reserved; /* offset 10: 0 */
    uint32_t serial; /* offset 12: number of the event, counted from 1 by each reader */
} UTXMLTagInfo;

#define UTXML_ID_UNKNOWN (-1)
#define UTXML_FLAG_START 0x0001u
#define UTXML_FLAG_EMPTY 0x0002u     /* the element was written as <a/> */
#define UTXML_FLAG_END 0x1000u

/* The saved position. */
#define UTXML_POSITION_SIZE 48
typedef struct UTXMLPosition {
    unsigned char bytes[UTXML_POSITION_SIZE];
} UTXMLPosition;

/* Options of UTXMLSetOption. */
#define UTXML_OPT_MAX_DEPTH 1         /* 1 .. 65536 */
#define UTXML_OPT_MAX_NAME 2          /* 1 .. 65536 bytes */
#define UTXML_OPT_MAX_ATTRIBUTES 3    /* 0 .. 65536 */
#define UTXML_OPT_REPLACE_INVALID 4   /* 1 (default): bad input becomes U+FFFD; 0: it is an error */
#define UTXML_OPT_MAX_ATTRIBUTE_BYTES 5 /* 16 .. 64 MiB */

/* The only mode of UTXMLReadContent: text as UTF-16 code units in native byte order. */
#define UTXML_CONTENT_UTF16 1

#ifdef __cplusplus
static_assert(sizeof(UTXMLState) == 520, "the module reserves 520 bytes for the state");
static_assert(sizeof(UTXMLTagInfo) == 16, "the module reserves 16 bytes for the tag information");
static_assert(offsetof(UTXMLTagInfo, id) == 4 && offsetof(UTXMLTagInfo, flags) == 8,
              "the module reads the id and flags at offsets 4 and 8");
#endif

/* ---- Functions. All results fit in 16 bits. ------------------------------------------------- */

/* Creates a reader over the file object (which must stand at its start and outlive the reader)
 * and stores it in the state block. Nothing is read yet. 0, UTXML_ERR_BAD_ARGUMENT or
 * UTXML_ERR_NO_MEMORY; on failure the block holds no reader. */
int32_t UTXMLInit(UTXMLState *state, OlmFileObject *file);

/* Starts the reader held by the block over another document (the file object standing at its
 * start and outliving the reader), in the state UTXMLDeInit then UTXMLInit would leave: options
 * at their defaults, no tag map registered, no error, no repairs, serials from 1. What it keeps
 * is memory: the read window, the attribute records and the name table, so that a caller reading
 * many small documents allocates once, and registering the same maps in the same order as for
 * the document before costs no lookup table rebuilt. 0, UTXML_ERR_BAD_ARGUMENT,
 * UTXML_ERR_NOT_INITIALISED or UTXML_ERR_NO_MEMORY (then the reader is left as it was). */
int32_t UTXMLReset(UTXMLState *state, OlmFileObject *file);

/* UTXMLReset over the document the reader has been reading, through file (its own file object or
 * another one over the same bytes, standing at the document's start), except that the bytes in
 * the read window stay: a UTXMLRestoreStateInfo to a position among them reads nothing again, and
 * reading from the start takes them when they begin there; the file object is sought past them
 * when more is needed. For a caller that comes back to another part of the same document (the
 * next item of a file of many) with a reader in a new reader's state. The caller vouches that the
 * bytes are the same. 0, UTXML_ERR_NOT_INITIALISED or UTXML_ERR_BAD_ARGUMENT; allocates nothing. */
int32_t UTXMLRewind(UTXMLState *state, OlmFileObject *file);

/* Frees the reader and clears the block. Safe on a block that holds no reader. Does not close the
 * file object. */
void UTXMLDeInit(UTXMLState *state);

/* Sets one option (UTXML_OPT_*). 0, UTXML_ERR_BAD_OPTION or UTXML_ERR_NOT_INITIALISED. */
int32_t UTXMLSetOption(UTXMLState *state, int32_t option, int32_t value);

/* Registers a tag map of count rows. namespaceName must be "" (or null), and reserved1 and
 * reserved2 must be 0; they are kept for a namespace-aware lookup. Registering the same map (same
 * address and count) again does nothing and succeeds. When a name is in several maps, the map
 * registered first gives its id. 0, UTXML_ERR_BAD_ARGUMENT, UTXML_ERR_MAP_NOT_SORTED,
 * UTXML_ERR_TOO_MANY_MAPS or UTXML_ERR_NOT_INITIALISED. */
int32_t UTXMLAddTagMap(UTXMLState *state, const char *namespaceName, int32_t reserved1,
                       int32_t reserved2, const UTXMLTagMapEntry *map, int32_t count);

/* Reads the next event into *tag. *extra (may be null) receives the number of attributes of a
 * start tag, 0 for an end tag. Returns 0 for an event, UTXML_CONTENT_PENDING (see above: nothing
 * moved, *tag untouched), UTXML_END_OF_DOCUMENT, or a negative error code. */
int32_t UTXMLReadNextTag(UTXMLState *state, UTXMLTagInfo *tag, int32_t *extra);

/* UTXMLReadNextTag for a caller that skips all text it has not read: pending character data is
 * stepped over as UTXMLSkipContent would, instead of being reported with UTXML_CONTENT_PENDING;
 * otherwise the same events, results and errors as UTXMLReadNextTag then UTXMLSkipContent in a
 * loop. *attributeRun (may be null) receives 0 unless the event is a start tag with attributes;
 * then a number that this reader repeats for a later start tag only when that tag hands out the
 * same attributes from the same decoding (a repeated attribute run), so a caller that kept a copy
 * of them need not fetch them again. */
int32_t UTXMLReadNextTagSkippingText(UTXMLState *state, UTXMLTagInfo *tag, int32_t *extra,
                                     uint64_t *attributeRun);

/* Where one attribute of the current start tag lies in the tag's attribute text, in UTF-16 code
 * units: name at text + nameOffset, value at text + valueOffset. */
typedef struct UTXMLAttributeSpan {
    uint32_t nameOffset, nameLength, valueOffset, valueLength;
} UTXMLAttributeSpan;

/* Every attribute of the start tag just delivered in one call, in document order, whatever
 * UTXMLGetNextAttribute has handed out already: *text the tag's attribute text, *spans an array
 * of *count spans into it (0 after an end tag). Valid as long as the pointers of
 * UTXMLGetNextAttribute. 0 or UTXML_ERR_NOT_INITIALISED / UTXML_ERR_BAD_ARGUMENT. */
int32_t UTXMLGetAttributes(UTXMLState *state, const char16_t **text, const UTXMLAttributeSpan **spans,
                           uint32_t *count);

/* Steps over the character data (with the comments, processing instructions and CDATA sections
 * among it) up to the next start or end tag. Does nothing where no text stands. 0 or an error. */
int32_t UTXMLSkipContent(UTXMLState *state);

/* Hands out the attributes of the start tag just delivered, one per call, in document order:
 * *index the attribute's 0-based position, *name / *value UTF-16 (not NUL-terminated) with their
 * lengths in code units. The pointers stay valid until the next call that moves the reader
 * (UTXMLReadNextTag, UTXMLSkipContent, UTXMLReadContent, UTXMLSkipTag, UTXMLRestoreStateInfo).
 * Returns 0 for an attribute, UTXML_NO_MORE_ATTRIBUTES after the last one (and for an end tag). */
int32_t UTXMLGetNextAttribute(UTXMLState *state, int32_t *index, const char16_t **name,
                              const char16_t **value, uint32_t *nameLength, uint32_t *valueLength);

/* Delivers the next chunk of the current element's text (mode UTXML_CONTENT_UTF16): at most
 * capacity code units, never half of a surrogate pair; *count gets the number delivered.
 * Returns 0 while it delivers text (count > 0); UTXML_NO_MORE_CONTENT with count 0 when the
 * element has no (further) text, after an end tag and after the start tag of <a/>; a negative
 * error with count 0. Chunks are filled to capacity (comments and CDATA sections inside the text
 * do not cut them) except the last one, one that stops short of a surrogate pair that does not
 * fit (capacity - 1), and one that stops at an error; so read until UTXML_NO_MORE_CONTENT. */
int32_t UTXMLReadContent(UTXMLState *state, int32_t mode, char16_t *buffer, uint32_t capacity,
                         uint32_t *count);

/* Skips the rest of the element whose start tag is described by tag (the record
 * UTXMLReadNextTag filled for it), its end tag included: the next event is whatever follows the
 * end tag. For an end tag record it does nothing. 0 or an error. */
int32_t UTXMLSkipTag(UTXMLState *state, UTXMLTagInfo tag);

/* Writes the reader's position (UTXML_POSITION_SIZE bytes) to position. Returns 0, or the error
 * the reader holds (the position is written all the same; when the error is one that
 * UTXMLReadContent has not reported yet, restoring it leads to that same error). */
int32_t UTXMLGetStateInfo(UTXMLState *state, void *position);

/* Flags of UTXMLGetRepairs. */
#define UTXML_REPAIRED_INVALID_UTF8 0x0001u  /* ill-formed UTF-8 became U+FFFD (or, in an element
                                                name, was met; names are compared as bytes) */
#define UTXML_REPAIRED_INVALID_CHAR 0x0002u  /* a character XML does not allow became U+FFFD */
#define UTXML_REPAIRED_BAD_REFERENCE 0x0004u /* a reference to a character XML does not allow became
                                                U+FFFD, or an unknown or malformed one stayed text */
#define UTXML_IGNORED_ENTITY_DECLARATIONS 0x0100u /* the DOCTYPE declares entities; none was read,
                                                     and references to them stay text */

/* Writes the UTXML_REPAIRED_* / UTXML_IGNORED_* flags met since UTXMLInit to *flags (0 when the
 * document was read exactly as it stands). 0, UTXML_ERR_BAD_ARGUMENT or
 * UTXML_ERR_NOT_INITIALISED. */
int32_t UTXMLGetRepairs(UTXMLState *state, uint32_t *flags);

/* Moves the reader to a position saved by UTXMLGetStateInfo on a reader over the same document.
 * Clears a sticky error. 0, UTXML_ERR_BAD_POSITION, UTXML_ERR_SEEK, or an error met while
 * re-reading the tag of a pending <a/>. */
int32_t UTXMLRestoreStateInfo(UTXMLState *state, const void *position);

#ifdef __cplusplus
}
#endif

#endif
