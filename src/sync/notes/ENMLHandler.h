#pragma once
// Note bodies between the store's HTML and the service's note markup (ENML).
//
// HTML -> ENML runs the HTML through libxml2's HTML parser and writes escaped, well-formed XML,
// keeping only the elements the markup allows; images and attached files become "en-media"
// elements named by their body hash. ENML -> HTML is a set of text replacements that turn the
// root into a body and "en-media" into "img" (or a fixed placeholder for other files), followed by
// a clean-up that removes scripts, event attributes and "javascript:" addresses, because the body
// arrives from the network and is shown in the program's own views.
//
// Resource files are named "<32 lower-case hex digits>.<extension>"; an "en-media" whose hash is
// not 32 hex digits is dropped, so a body can never name a path.
//
// Threads: any; the class operations keep no state besides constant tables.
#include <QString>
#include <QStringList>

class ENMLHandler {
public:
    // The DTD address the markup header names.
    static const QString kENMLDTD;

    static QString ENMLFromHTML(const QString& html);
    // HTML holding "<style": read as styled text and written back, so the sheet's rules become
    // the elements' own style attributes before the sheet is dropped. Unchanged otherwise, and
    // when the styled reading fails or the program has no GUI.
    static QString applyStyleSheets(const QString& html);
    static QString HTMLFromENML(const QString& enml);
    // The header followed by "<en-note></en-note>".
    static QString emptyENML();
    static QString enmlHeader();
    // "audio/mp4" for every type containing it, else the type unchanged.
    static QString fixMimeTypes(const QString& mime);

    // The registry's preferred extension of a MIME type ("jpeg" written "jpg"); empty when unknown.
    static QString fileExtensionForMimeType(const QString& mime);
    // The registry's MIME type for a file-name extension; "application/octet-stream" when unknown.
    static QString mimeTypeForFileExtension(const QString& extension);
    // A body hash as a resource file name may carry it: 32 hex digits.
    static bool isBodyHash(const QString& hash);

    static const QStringList& keptElements();
    static const QStringList& strippedAttributes();
    static const QStringList& imageExtensions();
};
