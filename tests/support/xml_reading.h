// XML the board makes (feeds, pictures), read back with libxml2 and XPath as
// a reader of it would.
#pragma once
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <vector>

class XmlDoc {
public:
    // prefix: the name XPath expressions give the document's namespace uri.
    XmlDoc(const std::string& text, const char* prefix, const char* uri);
    bool parsed() const { return doc_ != nullptr; }
    // The text of every node the expression finds (attributes' values too).
    std::vector<std::string> all(const std::string& xpath) const;
    // The one node's text, or a note of how many were found instead.
    std::string one(const std::string& xpath) const;
    // The number of nodes found.
    size_t count(const std::string& xpath) const { return all(xpath).size(); }

private:
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc_;
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context_{nullptr, xmlXPathFreeContext};
};
