/*
 * Parses the text once, then answers XPath queries from that tree. Text that does not parse leaves
 * no context, so queries find nothing; check parsed() to tell this from a missing node.
 */
#include "support/xml_reading.h"

#include <libxml/xpathInternals.h>

XmlDoc::XmlDoc(const std::string& text, const char* prefix, const char* uri)
    : doc_(xmlReadMemory(text.data(), (int)text.size(), "made.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
           xmlFreeDoc) {
    if (!doc_) return;
    context_.reset(xmlXPathNewContext(doc_.get()));
    xmlXPathRegisterNs(context_.get(), (const xmlChar*)prefix, (const xmlChar*)uri);
}

std::vector<std::string> XmlDoc::all(const std::string& xpath) const {
    std::vector<std::string> found;
    if (!context_) return found;
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathEvalExpression((const xmlChar*)xpath.c_str(), context_.get()), xmlXPathFreeObject);
    // An expression that yields a number or a string, such as count(...), has no node set and
    // gives an empty list.
    if (!result || !result->nodesetval) return found;
    for (int i = 0; i < result->nodesetval->nodeNr; i++) {
        xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
        found.push_back(text ? (const char*)text : "");
        xmlFree(text);
    }
    return found;
}

std::string XmlDoc::one(const std::string& xpath) const {
    const std::vector<std::string> found = all(xpath);
    // With no match the result reads "(0 found)", so a failed comparison shows why.
    return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " found)";
}
