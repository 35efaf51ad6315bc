// XML made through libxml2's writer, so that every name and text is escaped
// as XML wants: the board's feeds and pictures.
#pragma once
#include <libxml/xmlwriter.h>

#include <memory>
#include <string>

class XmlWriter {
public:
    // what names the document in the error thrown when libxml2 fails (a
    // document half written is no document); a fragment to go inside a page
    // has no XML declaration.
    XmlWriter(const std::string& what, bool declaration);
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    void open(const char* name);
    void close();
    void attr(const char* name, const std::string& value);
    void text(const std::string& t);
    void element(const char* name, const std::string& t);
    std::string finish();

private:
    void ok(int result) const;
    std::string what_;
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer_;
    xmlTextWriterPtr writer_ = nullptr;
};
