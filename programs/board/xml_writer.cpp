/*
 * Builds an XML document in memory: a libxml2 text writer appends to a buffer the object owns. The
 * writing methods pass each libxml2 result to ok(), which turns a negative one into an exception
 * naming the document. finish() has to be the last call, since it ends the document, gives the
 * writer up and copies the text out.
 */
#include "xml_writer.h"

#include <stdexcept>

namespace {
const xmlChar* x(const char* s) { return (const xmlChar*)s; }
}  // namespace

XmlWriter::XmlWriter(const std::string& what, bool declaration)
    : what_(what), buffer_(xmlBufferCreate(), xmlBufferFree) {
    if (!buffer_) throw std::runtime_error("could not write the " + what_);
    writer_ = xmlNewTextWriterMemory(buffer_.get(), 0);
    if (!writer_) throw std::runtime_error("could not write the " + what_);
    if (declaration) {
        ok(xmlTextWriterSetIndent(writer_, 1));
        ok(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
    }
}

XmlWriter::~XmlWriter() {
    if (writer_) xmlFreeTextWriter(writer_);
}

void XmlWriter::ok(int result) const {
    if (result < 0) throw std::runtime_error("could not write the " + what_);
}

void XmlWriter::open(const char* name) { ok(xmlTextWriterStartElement(writer_, x(name))); }

void XmlWriter::close() { ok(xmlTextWriterEndElement(writer_)); }

void XmlWriter::attr(const char* name, const std::string& value) {
    ok(xmlTextWriterWriteAttribute(writer_, x(name), x(value.c_str())));
}

void XmlWriter::text(const std::string& t) { ok(xmlTextWriterWriteString(writer_, x(t.c_str()))); }

void XmlWriter::element(const char* name, const std::string& t) {
    ok(xmlTextWriterWriteElement(writer_, x(name), x(t.c_str())));
}

std::string XmlWriter::finish() {
    ok(xmlTextWriterEndDocument(writer_));
    // The writer goes before the buffer it writes to is read, and the null pointer keeps the
    // destructor from freeing it twice.
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    return std::string((const char*)xmlBufferContent(buffer_.get()), (size_t)xmlBufferLength(buffer_.get()));
}
