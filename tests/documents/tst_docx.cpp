#include "documents/docx.h"
#include "packages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <pugixml.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;
using vexlin::test::make_docx;
using vexlin::test::make_zip;
using vexlin::test::PackagePart;
using vexlin::test::PartRelationship;
using vexlin::test::with_declared_size;
using vexlin::test::zip_bomb;
using vexlin::test::ZipEntries;

namespace {

constexpr auto word_namespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")";

/// The root element Word 2016 and later write: every namespace on it, the newer ones ignorable.
constexpr auto word2016_root =
    R"(<w:document xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:o="urn:schemas-microsoft-com:office:office" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:wp14="http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml" )"
    R"(xmlns:w16se="http://schemas.microsoft.com/office/word/2015/wordml/symex" )"
    R"(xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
    R"(mc:Ignorable="w14 w15 w16se wp14">)";

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(VEXLIN_TEST_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + name.toStdString());
    return file.readAll();
}

void check_zip(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test archive: ") + what);
}

QByteArray word_document(const QByteArray& body,
                         const QByteArray& prolog = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")
{
    return prolog + "<w:document " + word_namespaces + "><w:body>" + body + "</w:body></w:document>";
}

/// A Word 2016 document part around `body`.
QByteArray word2016_document(const QByteArray& body)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + word2016_root + "<w:body>" + body
        + R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
}

/// A package of just word/document.xml, which readers find without relationships.
QByteArray package_of(const QByteArray& document_xml) { return make_zip({{"word/document.xml", document_xml}}); }

QByteArray entry(const QByteArray& zip, const char* name)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    check_zip(archive, "open for reading");
    QByteArray data;
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) == 0) {
        data.resize(qsizetype(stat.size));
        zip_file_t* file = zip_fopen(archive, name, 0);
        check_zip(file && zip_fread(file, data.data(), stat.size) == zip_int64_t(stat.size), "read entry");
        zip_fclose(file);
    }
    zip_discard(archive);
    return data;
}

QStringList entry_names(const QByteArray& zip)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    check_zip(archive, "open for listing");
    QStringList names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names << QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
    zip_discard(archive);
    return names;
}

zip_uint64_t declared_size(const QByteArray& zip)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    check_zip(archive, "open for stat");
    zip_stat_t stat;
    check_zip(zip_stat_index(archive, 0, 0, &stat) == 0, "stat");
    zip_discard(archive);
    return stat.size;
}

long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// The reading, or the reason it failed, so one failing row neither ends the run nor hides why.
QString reading_of(const QByteArray& package)
{
    try {
        return vexlin::docx::read_text(package);
    } catch (const std::runtime_error& error) {
        return u"(failed: "_s + QString::fromUtf8(error.what()) + u')';
    }
}

} // namespace

class TestDocx : public QObject {
    Q_OBJECT

private slots:
    void reads_fixtures_data();
    void reads_fixtures();
    void reads_run_content_data();
    void reads_run_content();
    void reads_constructs_data();
    void reads_constructs();
    void matches_namespace_not_prefix_data();
    void matches_namespace_not_prefix();
    void finds_document_part_data();
    void finds_document_part();
    void rejects_broken_packages_data();
    void rejects_broken_packages();
    void refuses_zip_bombs_data();
    void refuses_zip_bombs();
    void survives_hostile_xml_data();
    void survives_hostile_xml();
    void bounds_the_work_of_bindings();
    void round_trips_data();
    void round_trips();
    void writes_runs_data();
    void writes_runs();
    void writes_minimal_package();
    void handles_large_documents();
};

void TestDocx::reads_fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");

    const QString three = u"Первый абзац.\nSecond paragraph, plain ASCII.\nТретий абзац — последний.\n"_s;
    // Table cells count as body paragraphs, one line per cell paragraph, row by row.
    const QString table = u"До таблицы\nA1 ячейка\nB1\nA2\nB2 🎄\nПосле таблицы\n"_s;
    QTest::newRow("LibreOffice, three paragraphs") << u"lo_three_paras.docx"_s << three;
    QTest::newRow("python-docx, three paragraphs") << u"pd_three_paras.docx"_s << three;
    QTest::newRow("LibreOffice, emoji outside the BMP, split runs")
        << u"lo_cyrillic_emoji.docx"_s
        << u"Привет, мир! С Новым Годом! 🎄🎅\n"
           u"Ёлка \u2744\uFE0F снег ⛄ подарок 🎁 смайлик 😀\n"
           u"Ключ 𝄞 и иероглиф 𠀀 вне BMP\n"_s;
    QTest::newRow("LibreOffice, tab and manual break")
        << u"lo_tab_break.docx"_s << u"Имя\tЗначение\nстрока 1\nстрока 2\n"_s;
    QTest::newRow("LibreOffice, table") << u"lo_table.docx"_s << table;
    QTest::newRow("python-docx, table") << u"pd_table.docx"_s << table;
}

void TestDocx::reads_fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(fixture(file)), expected);
}

void TestDocx::reads_run_content_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    QTest::newRow("runs split across hyperlink, insertion, smart tag and simple field join up")
        << QByteArray(R"(<w:p><w:r><w:t>Hel</w:t></w:r><w:hyperlink r:id="rId9"><w:r><w:t>lo</w:t></w:r></w:hyperlink>)"
                      R"(<w:ins w:id="1" w:author="a"><w:r><w:t xml:space="preserve">, </w:t></w:r></w:ins>)"
                      R"(<w:smartTag w:element="x"><w:r><w:t>wor</w:t></w:r></w:smartTag>)"
                      R"(<w:fldSimple w:instr=" MERGEFIELD x "><w:r><w:t>ld</w:t></w:r></w:fldSimple></w:p>)")
        << u"Hello, world\n"_s;
    QTest::newRow("tab in a run is a character, tab stops are not")
        << QByteArray(R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="right" w:pos="9000"/>)"
                      R"(</w:tabs></w:pPr><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>)")
        << u"a\tb\n"_s;
    QTest::newRow("br and cr end lines inside the paragraph")
        << QByteArray(R"(<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:r></w:p>)")
        << u"a\nb\nc\n"_s;
    QTest::newRow("a run of only spaces is kept")
        << QByteArray(R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space="preserve">   </w:t></w:r>)"
                      R"(<w:r><w:t>b</w:t></w:r></w:p>)")
        << u"a   b\n"_s;
    QTest::newRow("deleted text and field instructions dropped, field result kept")
        << QByteArray(R"(<w:p><w:del w:id="2" w:author="a"><w:r><w:delText>old</w:delText></w:r></w:del>)"
                      R"(<w:r><w:t xml:space="preserve">page </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                      R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
                      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>7</w:t></w:r>)"
                      R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)")
        << u"page 7\n"_s;
    QTest::newRow("alternate content: choice read, fallback skipped")
        << QByteArray(R"(<w:p><w:r><w:t>x</w:t></w:r><mc:AlternateContent><mc:Choice Requires="wps">)"
                      R"(<w:r><w:t>new</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>old</w:t></w:r>)"
                      R"(</mc:Fallback></mc:AlternateContent></w:p>)")
        << u"xnew\n"_s;
    QTest::newRow("text box paragraphs are not body paragraphs")
        << QByteArray(R"(<w:p><w:r><w:t xml:space="preserve">outer </w:t></w:r><w:r><w:pict><v:shape><v:textbox>)"
                      R"(<w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent>)"
                      R"(</v:textbox></v:shape></w:pict></w:r><w:r><w:t>text</w:t></w:r></w:p>)")
        << u"outer text\n"_s;
    QTest::newRow("content controls, block and inline")
        << QByteArray(R"(<w:sdt><w:sdtPr><w:alias w:val="Title"/></w:sdtPr><w:sdtContent><w:p><w:r>)"
                      R"(<w:t>in a control</w:t></w:r></w:p></w:sdtContent></w:sdt><w:p><w:sdt><w:sdtContent>)"
                      R"(<w:r><w:t>inline</w:t></w:r></w:sdtContent></w:sdt></w:p>)")
        << u"in a control\ninline\n"_s;
    QTest::newRow("table cells: a line per cell paragraph, nested tables in order")
        << QByteArray(R"(<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>a1</w:t></w:r></w:p><w:p><w:r><w:t>a1 more</w:t>)"
                      R"(</w:r></w:p></w:tc><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>nested</w:t></w:r></w:p></w:tc>)"
                      R"(</w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>)")
        << u"a1\na1 more\nnested\n\nafter\n"_s;
    QTest::newRow("empty paragraphs still end lines") << QByteArray(R"(<w:p/><w:p><w:pPr/></w:p>)") << u"\n\n"_s;
    QTest::newRow("empty body") << QByteArray() << QString();
    QTest::newRow("escapes, character references and CDATA")
        << QByteArray(R"(<w:p><w:r><w:t>&lt;a&gt; &amp; &quot;&#x1F384;&#1025;</w:t><w:t><![CDATA[<b>]]></w:t></w:r></w:p>)")
        << u"<a> & \"🎄Ё<b>\n"_s;
}

void TestDocx::reads_run_content()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(package_of(word_document(body))), expected);
}

namespace {

constexpr auto chunk_relationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk";

QByteArray run(const QByteArray& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
QByteArray paragraph(const QByteArray& content) { return "<w:p>" + content + "</w:p>"; }

/// A complex field as Word writes it, one run per field character; `code` goes between begin and
/// separate as it stands, so that it may hold further fields.
QByteArray field(const QByteArray& code, const QByteArray& result)
{
    return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + code + R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
        + result + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}
QByteArray instruction(const QByteArray& text)
{
    return "<w:r><w:instrText xml:space=\"preserve\">" + text + "</w:instrText></w:r>";
}

/// A Word 2016 document whose body imports `chunk` (named `name`, of `type`) between two paragraphs.
QByteArray with_chunk(const QByteArray& name, const QByteArray& type, const QByteArray& chunk)
{
    const QByteArray body =
        paragraph(run("before")) + R"(<w:altChunk r:id="rIdChunk"/>)" + paragraph(run("after"));
    return make_docx(word2016_document(body), {{"rIdChunk", chunk_relationship, name.mid(5)}}, {{name, type, chunk}});
}

/// A complex field without a result, as Word writes MACROBUTTON: begin, the code, end.
QByteArray field_without_result(const QByteArray& code)
{
    return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + code + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}

constexpr auto orders_store = "{C6F2B3A1-7E0D-4C35-9A5B-1F2E3D4C5B6A}";

/// A content control bound to `xpath` in the store `store`, its cached content `cached`.
QByteArray bound_control(const QByteArray& xpath, const QByteArray& cached, const QByteArray& properties = {},
                         const QByteArray& store = orders_store)
{
    return R"(<w:sdt><w:sdtPr>)" + properties +
           R"(<w:dataBinding w:prefixMappings="xmlns:ns0='http://www.example.com/orders' )"
           R"(xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:cp='http://schemas.openxmlformats.org/package/2006/metadata/core-properties'" )"
           R"(w:xpath=")" +
           xpath + R"(" w:storeItemID=")" + store + R"("/></w:sdtPr><w:sdtContent>)" + cached +
           "</w:sdtContent></w:sdt>";
}

/// A Word 2016 document of `body` with customXml/item1.xml holding `item` under the store id
/// orders_store, and docProps/core.xml naming its creator.
QByteArray with_custom_xml(const QByteArray& body, const QByteArray& item)
{
    const QByteArray properties =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?><ds:datastoreItem ds:itemID=")" +
        QByteArray(orders_store) +
        R"(" xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml"><ds:schemaRefs/></ds:datastoreItem>)";
    const QByteArray item_rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps" Target="itemProps1.xml"/>)"
        R"(</Relationships>)";
    const QByteArray core =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><cp:coreProperties )"
        R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>jharrop</dc:creator><cp:category></cp:category>)"
        R"(</cp:coreProperties>)";
    QByteArray package = make_docx(
        word2016_document(body),
        {{"rIdItem", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml",
          "../customXml/item1.xml"}},
        {{"customXml/item1.xml", "application/xml", item},
         {"customXml/itemProps1.xml", "application/vnd.openxmlformats-officedocument.customXmlProperties+xml",
          properties},
         {"customXml/_rels/item1.xml.rels", "application/vnd.openxmlformats-package.relationships+xml", item_rels},
         {"docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml", core}},
        {{"rIdCore", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
          "docProps/core.xml"}});
    return package;
}

/// A paragraph whose mark carries `change` (w:del, w:moveFrom, w:ins) in its run properties.
QByteArray marked_paragraph(const QByteArray& change, const QByteArray& content)
{
    return "<w:p><w:pPr><w:rPr><w:" + change +
           R"( w:id="9" w:author="A" w:date="2024-01-01T00:00:00Z"/></w:rPr></w:pPr>)" + content + "</w:p>";
}

/// A drop cap paragraph of `letter`, framed as Word frames one.
QByteArray drop_cap(const QByteArray& kind, const QByteArray& letter)
{
    return R"(<w:p><w:pPr><w:keepNext/><w:framePr w:dropCap=")" + kind +
           R"(" w:lines="3" w:wrap="around" w:vAnchor="text" w:hAnchor="text"/><w:spacing w:after="0" w:line="827" )"
           R"(w:lineRule="exact"/><w:textAlignment w:val="baseline"/><w:rPr><w:position w:val="-8"/><w:sz w:val="110"/>)"
           R"(</w:rPr></w:pPr><w:r><w:rPr><w:position w:val="-8"/><w:sz w:val="110"/></w:rPr><w:t>)" +
           letter + "</w:t></w:r></w:p>";
}

} // namespace

void TestDocx::reads_constructs_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("expected");

    // Markup compatibility: Word 2016 writes an emoji as a w16se choice with the character only in the fallback.
    const auto emoji = [](const char* code, const char* character) {
        return QByteArray(R"(<w:r><w:rPr><w:rFonts w:ascii="Segoe UI Emoji" w:hAnsi="Segoe UI Emoji"/></w:rPr>)"
                          R"(<mc:AlternateContent><mc:Choice Requires="w16se"><w16se:symEx w16se:font="Segoe UI Emoji" )"
                          R"(w16se:char=")") + code + R"("/></mc:Choice><mc:Fallback><w:t>)" + character
            + "</w:t></mc:Fallback></mc:AlternateContent></w:r>";
    };
    QTest::newRow("alternate content: fallback when the choice requires a namespace not read")
        << package_of(word2016_document(paragraph(run("Done ") + emoji("2705", "✅") + run(", ") + emoji("2460", "①")
                                                  + run(" and ") + emoji("1F600", "😀"))))
        << u"Done ✅, ① and 😀\n"_s;
    QTest::newRow("alternate content: the first choice whose prefixes are all understood")
        << package_of(word2016_document(paragraph(
               R"(<mc:AlternateContent xmlns:v3="urn:example:circles:v3"><mc:Choice Requires="v3">)" + run("v3")
               + R"(</mc:Choice><mc:Choice Requires="wps w16se">)" + run("wps and w16se")
               + R"(</mc:Choice><mc:Choice Requires="wps w14">)" + run("wps and w14") + R"(</mc:Choice><mc:Choice )"
               + R"(Requires="wps">)" + run("second") + "</mc:Choice><mc:Fallback>" + run("fallback")
               + "</mc:Fallback></mc:AlternateContent>")))
        << u"wps and w14\n"_s;
    QTest::newRow("alternate content: a prefix declared on the choice itself")
        << package_of(word2016_document(paragraph(
               R"(<mc:AlternateContent><mc:Choice xmlns:x="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
               R"(Requires="x">)" + run("understood") + "</mc:Choice><mc:Fallback>" + run("fallback")
               + "</mc:Fallback></mc:AlternateContent>")))
        << u"understood\n"_s;
    QTest::newRow("alternate content around whole paragraphs, no choice taken")
        << package_of(word2016_document(R"(<mc:AlternateContent><mc:Choice Requires="w16se">)"
                                        + paragraph(run("choice")) + "</mc:Choice><mc:Fallback>"
                                        + paragraph(run("fallback")) + "</mc:Fallback></mc:AlternateContent>"))
        << u"fallback\n"_s;
    QTest::newRow("ignorable namespace: its elements and their content skipped")
        << package_of(word2016_document(
               R"(<w:p xmlns:v2="urn:example:circles:v2" mc:Ignorable="v2" v2:Opacity="0.5">)" + run("kept")
               + "<v2:Watermark>" + run(" watermark") + "</v2:Watermark></w:p>"))
        << u"kept\n"_s;
    QTest::newRow("ignorable namespace: content processed where mc:ProcessContent names it")
        << package_of(word2016_document(
               R"(<w:p xmlns:v2="urn:example:circles:v2" mc:Ignorable="v2" mc:ProcessContent="v2:Blink">)"
               + run("a") + "<v2:Blink>" + run("b") + "</v2:Blink><v2:Watermark>" + run("c") + "</v2:Watermark></w:p>"))
        << u"ab\n"_s;
    QTest::newRow("ignorable namespace: an understood one is still read")
        << package_of(word2016_document(paragraph(R"(<w14:customXmlRun mc:Ignorable="w14">)" + run("w14")
                                                  + "</w14:customXmlRun>")))
        << u"w14\n"_s;

    QTest::newRow("non-breaking and soft hyphens")
        << package_of(word2016_document(
               paragraph(R"(<w:r><w:t>555</w:t><w:noBreakHyphen/><w:t>0100</w:t></w:r>)")
               + paragraph(R"(<w:r><w:t>Straßen</w:t><w:softHyphen/><w:t>bahn</w:t></w:r>)")))
        << u"555\u20110100\nStraßen\u00ADbahn\n"_s;
    QTest::newRow("symbols: Symbol and Wingdings mapped, other codes kept")
        << package_of(word2016_document(paragraph(
               R"(<w:r><w:sym w:font="Symbol" w:char="F061"/><w:sym w:font="Symbol" w:char="F0B7"/>)"
               R"(<w:sym w:font="symbol" w:char="0070"/><w:sym w:font="Wingdings" w:char="F0FC"/>)"
               R"(<w:sym w:font="Wingdings" w:char="F0E0"/><w:sym w:font="Wingdings 2" w:char="F050"/>)"
               R"(<w:sym w:font="Arial" w:char="00A9"/><w:sym w:font="Segoe UI Symbol" w:char="1F384"/></w:r>)")))
        << u"α•π\u2713\uF0E0\uF050©🎄\n"_s;
    QTest::newRow("symbols that no character can stand for are dropped")
        << package_of(word2016_document(paragraph(
               R"(<w:r><w:t>a</w:t><w:sym w:font="Arial" w:char="0001"/><w:sym w:font="Arial" w:char="D800"/>)"
               R"(<w:sym w:font="Arial" w:char="zz"/><w:sym w:font="Arial" w:char="110000"/><w:sym w:font="Arial"/>)"
               R"(<w:t>b</w:t></w:r>)")))
        << u"ab\n"_s;
    QTest::newRow("positional tabs")
        << package_of(word2016_document(paragraph(
               R"(<w:r><w:t>Left</w:t><w:ptab w:relativeTo="margin" w:alignment="center" w:leader="none"/>)"
               R"(<w:t>Centre</w:t><w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/>)"
               R"(<w:t>Right</w:t></w:r>)")))
        << u"Left\tCentre\tRight\n"_s;

    QTest::newRow("equation inline: E=mc2")
        << package_of(word2016_document(paragraph(
               run("Einstein: ") + R"(<m:oMath><m:r><m:t>E=m</m:t></m:r><m:sSup><m:sSupPr><m:ctrlPr><w:rPr>)"
               R"(<w:rFonts w:ascii="Cambria Math" w:hAnsi="Cambria Math"/><w:i/></w:rPr></m:ctrlPr></m:sSupPr><m:e>)"
               R"(<m:r><m:t>c</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup></m:oMath>)")))
        << u"Einstein: E=mc2\n"_s;
    QTest::newRow("equation display: fraction, delimiters and n-ary operator")
        << package_of(word2016_document(paragraph(
               R"(<m:oMathPara><m:oMathParaPr><m:jc m:val="center"/></m:oMathParaPr><m:oMath><m:r><m:t>x=</m:t></m:r>)"
               R"(<m:f><m:fPr><m:ctrlPr/></m:fPr><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t>)"
               R"(</m:r></m:den></m:f></m:oMath><m:oMath><m:r><m:t>f</m:t></m:r><m:d><m:dPr><m:ctrlPr/></m:dPr>)"
               R"(<m:e><m:r><m:t>x</m:t></m:r></m:e><m:e><m:r><m:t>y</m:t></m:r></m:e></m:d><m:r><m:t>=</m:t></m:r>)"
               R"(<m:d><m:dPr><m:begChr m:val="["/><m:endChr m:val="]"/></m:dPr><m:e><m:r><m:t>z</m:t></m:r></m:e></m:d>)"
               R"(<m:nary><m:naryPr><m:chr m:val="∑"/><m:limLoc m:val="undOvr"/></m:naryPr><m:sub><m:r><m:t>i=1</m:t>)"
               R"(</m:r></m:sub><m:sup><m:r><m:t>n</m:t></m:r></m:sup><m:e><m:r><m:t>i</m:t></m:r></m:e></m:nary>)"
               R"(<m:nary><m:naryPr/><m:sub/><m:sup/><m:e><m:r><m:t>g</m:t></m:r></m:e></m:nary></m:oMath></m:oMathPara>)")))
        << u"x=a+b2\nf(x|y)=[z]∑i=1ni∫g\n"_s;

    QTest::newRow("imported HTML")
        << with_chunk("word/afchunk.htm", "text/html",
                      R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>not text</title></head><body>)"
                      R"(<p>Imported <b>HTML</b> &amp; more</p><ul><li>Ёлка</li></ul></body></html>)")
        << u"before\nImported HTML & more\nЁлка\nafter\n"_s;
    QTest::newRow("imported plain text")
        << with_chunk("word/chunk.txt", "text/plain", "first line\r\nsecond line\n")
        << u"before\nfirst line\nsecond line\nafter\n"_s;
    QTest::newRow("imported WordprocessingML part")
        << with_chunk("word/chunk.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                      word2016_document(paragraph(run("imported one")) + paragraph(run("imported two"))))
        << u"before\nimported one\nimported two\nafter\n"_s;
    const int html_depth = vexlin::docx::max_html_depth;
    QTest::newRow("imported HTML in monospace elements")
        << with_chunk("word/code.htm", "text/html", "<p>Run <tt>make</tt> or <code>ninja</code></p><pre>a\n  b</pre><kbd>")
        << u"before\nRun make or ninja\na\n  b\nafter\n"_s;
    QTest::newRow("imported HTML nested as deep as the limit")
        << with_chunk("word/deep.htm", "text/html",
                      QByteArray("<div>").repeated(html_depth) + "deep" + QByteArray("</div>").repeated(html_depth))
        << u"before\ndeep\nafter\n"_s;
    QTest::newRow("imported HTML leaving cells, items and paragraphs open")
        << with_chunk("word/sloppy.htm", "text/html",
                      "<table>" + QByteArray("<tr><td>a<td><b>b").repeated(1000) + "</table><ul>"
                          + QByteArray("<li>item").repeated(1000) + "</ul>" + QByteArray("<p><i>para").repeated(1000))
        << u"before\n"_s + u"a\nb\n"_s.repeated(1000) + u"item\n"_s.repeated(1000) + u"para\n"_s.repeated(1000)
            + u"after\n"_s;
    // A FIFO without a writer blocks whoever opens it: the reading would hang.
    static QTemporaryDir folder;
    const QByteArray fifo = QFile::encodeName(folder.filePath(u"fifo"_s));
    if (!QFile::exists(folder.filePath(u"fifo"_s)))
        mkfifo(fifo.constData(), 0600);
    QTest::newRow("imported HTML: files it links to are not read")
        << with_chunk("word/links.htm", "text/html",
                      R"(<html><head><link rel="stylesheet" href=")" + fifo + R"("></head><body><p>linked<img src=")"
                          + fifo + R"("></p></body></html>)")
        << u"before\nlinked\nafter\n"_s;
    QTest::newRow("chunk outside the package is not fetched")
        << make_docx(word2016_document(paragraph(run("before")) + R"(<w:altChunk r:id="rIdChunk"/>)"),
                     {{"rIdChunk", chunk_relationship, "file:///etc/hostname", "External"}})
        << u"before\n"_s;

    QTest::newRow("namespace declared on a run")
        << package_of(word2016_document(paragraph(
               run("a") + R"(<x:r xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><x:t>b</x:t>)"
               R"(<x:tab/></x:r>)" + run("c"))))
        << u"ab\tc\n"_s;
    QTest::newRow("paragraph in a locally declared default namespace")
        << package_of(word2016_document(
               R"(<p xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><r><t>local</t></r></p>)"))
        << u"local\n"_s;
    QTest::newRow("w rebound below the root to another namespace")
        << package_of(word2016_document(paragraph(run("a") + R"(<w:r xmlns:w="urn:example:other"><w:t>b</w:t></w:r>)")))
        << u"a\n"_s;

    QTest::newRow("paragraph nested in a paragraph")
        << package_of(word2016_document(paragraph(run("outer") + paragraph(run("inner")) + run("tail"))
                                        + paragraph(paragraph(run("only inner")))))
        << u"outer\ninner\ntail\nonly inner\n"_s;

    QTest::newRow("field nested in a field's code")
        << package_of(word2016_document(paragraph(
               run("Dear ")
               + field(instruction(" IF ") + field(instruction(" MERGEFIELD Gender "), run("«Gender»"))
                           + instruction(R"( = "F" "Madam" "Sir" )"),
                       run("Sir"))
               + run(","))))
        << u"Dear Sir,\n"_s;
    QTest::newRow("field without a result, and a result across paragraphs")
        << package_of(word2016_document(
               paragraph(run("a") + R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instruction(" TC \"entry\" ")
                         + run("code") + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)" + run("b"))
               + paragraph(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)" + instruction(" TOC ")
                           + R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)" + run("entry 1"))
               + paragraph(run("entry 2") + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)")))
        << u"ab\nentry 1\nentry 2\n"_s;

    QTest::newRow("moved text read where it went, not where it was")
        << package_of(word2016_document(
               paragraph(R"(<w:moveFromRangeStart w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z" w:name="move1"/>)"
                         R"(<w:moveFrom w:id="2" w:author="A" w:date="2024-01-01T00:00:00Z">)" + run("moved")
                         + R"(</w:moveFrom><w:moveFromRangeEnd w:id="1"/>)" + run(" stays"))
               + paragraph(R"(<w:moveToRangeStart w:id="3" w:author="A" w:date="2024-01-01T00:00:00Z" w:name="move1"/>)"
                           R"(<w:moveTo w:id="4" w:author="A" w:date="2024-01-01T00:00:00Z">)" + run("moved")
                           + R"(</w:moveTo><w:moveToRangeEnd w:id="3"/>)")))
        << u" stays\nmoved\n"_s;
    QTest::newRow("tabs and breaks in deleted and moved-from runs")
        << package_of(word2016_document(paragraph(
               run("a") + R"(<w:del w:id="5" w:author="A"><w:r><w:delText>x</w:delText><w:tab/><w:br/><w:cr/></w:r></w:del>)"
               + R"(<w:moveFrom w:id="6" w:author="A"><w:r><w:tab/><w:br/><w:noBreakHyphen/></w:r></w:moveFrom>)" + run("b"))))
        << u"ab\n"_s;

    QTest::newRow("ruby: the base, then the reading in brackets")
        << package_of(word2016_document(paragraph(
               R"(<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val="distributeSpace"/><w:hps w:val="10"/>)"
               R"(<w:hpsRaise w:val="18"/><w:hpsBaseText w:val="21"/><w:lid w:val="ja-JP"/></w:rubyPr><w:rt><w:r>)"
               R"(<w:rPr><w:sz w:val="10"/></w:rPr><w:t>かんじ</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>漢字</w:t></w:r>)"
               R"(</w:rubyBase></w:ruby></w:r>)" + run("を読む"))))
        << u"漢字(かんじ)を読む\n"_s;
    const char* main_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    const QByteArray merged = make_docx(word2016_document(paragraph(run("merged one")) + paragraph(run("merged two"))));
    QTest::newRow("imported whole package: its body in place")
        << with_chunk("word/merged.docx", main_type, merged) << u"before\nmerged one\nmerged two\nafter\n"_s;
    QTest::newRow("imported whole package named by its own content type")
        << with_chunk("word/merged.bin", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                      merged)
        << u"before\nmerged one\nmerged two\nafter\n"_s;
    QTest::newRow("imported whole package: a chunk it imports is not followed")
        << with_chunk("word/merged.docx", main_type, with_chunk("word/inner.txt", "text/plain", "inner chunk"))
        << u"before\nbefore\nafter\nafter\n"_s;

    QTest::newRow("MACROBUTTON: the display text after the macro name")
        << package_of(word2016_document(
               paragraph(run("To: ") +
                         field_without_result(instruction(" MACROBUTTON  NoMacro [Click here and type the name] "))) +
               paragraph(field_without_result(instruction(" macrobutton DoFieldClick ") + instruction("[Click ") +
                                              instruction("here]"))) +
               paragraph(R"(<w:fldSimple w:instr=" MACROBUTTON NoMacro [Type the date] "/>)") +
               paragraph(field_without_result(instruction(" MACROBUTTON NoMacro ")) +
                         field_without_result(instruction(" MACROBUTTONS x y ")) + run("end"))))
        << u"To: [Click here and type the name]\n[Click here]\n[Type the date]\nend\n"_s;
    QTest::newRow("MACROBUTTON: a result kept, a deleted one gives nothing, one in another field's code neither")
        << package_of(word2016_document(
               paragraph(field(instruction(" MACROBUTTON NoMacro shown "), run("result"))) +
               paragraph(
                   field(instruction(" IF 1 = 1 ") + field_without_result(instruction(" MACROBUTTON NoMacro code ")),
                         run("if result"))) +
               paragraph(run("a") +
                         R"(<w:del w:id="1" w:author="A"><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                         R"(<w:r><w:delInstrText> MACROBUTTON NoMacro gone </w:delInstrText></w:r>)"
                         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:del>)" +
                         run("b"))))
        << u"result\nif result\nab\n"_s;

    const QByteArray orders =
        R"(<?xml version="1.0" standalone="no"?><ns0:order xmlns:ns0="http://www.example.com/orders">)"
        R"(<ns0:customer>Contoso</ns0:customer><ns0:customer>Fabrikam <ns0:b>Ltd</ns0:b></ns0:customer>)"
        R"(<ns0:empty/><ns0:status>2</ns0:status><noNamespace>plain</noNamespace></ns0:order>)";
    QTest::newRow("data-bound content controls: the bound value replaces the cached content")
        << with_custom_xml(bound_control("/ns0:order[1]/ns0:customer[1]", paragraph(run("stale block"))) +
                               paragraph(run("Ship to ") + bound_control("/ns0:order/ns0:customer[2]", run("stale"))) +
                               paragraph(bound_control("/cp:coreProperties[1]/dc:creator[1]", run("[Author]"), {},
                                                       "{6c3c8bc8-f283-45ae-878a-bab7291924a1}")),
                           orders)
        << u"Contoso\nShip to Fabrikam Ltd\njharrop\n"_s;
    QTest::newRow("data-bound content controls: a list shows the item whose value is bound")
        << with_custom_xml(
               paragraph(bound_control("/ns0:order[1]/ns0:status[1]", run("Open"),
                                       R"(<w:dropDownList><w:listItem w:displayText="Open" w:value="1"/>)"
                                       R"(<w:listItem w:displayText="Shipped" w:value="2"/></w:dropDownList>)")),
               orders)
        << u"Shipped\n"_s;
    QTest::newRow("data-bound content controls: cached content where the binding gives no value")
        << with_custom_xml(paragraph(bound_control("/ns0:order[1]/ns0:customer[3]", run("past the last")) +
                                     bound_control("/ns0:order[1]/ns0:customer[@id='x']", run(", predicate")) +
                                     bound_control("/ns0:order[1]/ns0:empty[1]", run(", empty")) +
                                     bound_control("/ns0:order[1]/ns0:noNamespace[1]", run(", other namespace")) +
                                     bound_control("/ns0:order[1]/ns0:customer[1]", run(", other store"), {},
                                                   "{00000000-0000-0000-0000-000000000000}") +
                                     bound_control("/cp:coreProperties[1]/cp:category[1]", run(", [Category]"), {},
                                                   "{6C3C8BC8-F283-45AE-878A-BAB7291924A1}") +
                                     bound_control("ns0:order[1]", run(", relative")) +
                                     bound_control("/ns0:order[1]/ns0:customer[1]", run(", a date"),
                                                   R"(<w:date><w:dateFormat w:val="d MMMM yyyy"/></w:date>)")),
                           orders)
        << u"past the last, predicate, empty, other namespace, other store, [Category], relative, a date\n"_s;
    QTest::newRow("data-bound content controls: a store that is not well-formed")
        << with_custom_xml(paragraph(bound_control("/ns0:order[1]/ns0:customer[1]", run("cached"))), "<ns0:order")
        << u"cached\n"_s;

    QTest::newRow("white space at the ends of w:t is text only where preserved")
        << package_of(word2016_document(
               paragraph(R"(<w:r><w:t>SDT </w:t></w:r><w:r><w:t>Run</w:t></w:r>)") +
               paragraph(R"(<w:r><w:t>  two  spaces  </w:t></w:r><w:r><w:t xml:space="preserve"> kept </w:t></w:r>)") +
               paragraph("<w:r><w:t>\ttab\n</w:t><w:t> </w:t><w:t>end</w:t></w:r>")))
        << u"SDTRun\ntwo  spaces kept \ntabend\n"_s;

    QTest::newRow("a part with more than one body: every body, in order")
        << package_of(word_document(paragraph(run("first body")) + "</w:body><w:body>" + paragraph(run("second")) +
                                    "</w:body><w:body>" + paragraph(run("third"))))
        << u"first body\nsecond\nthird\n"_s;

    QTest::newRow("drop caps joined to the paragraph they begin")
        << package_of(word2016_document(drop_cap("drop", "D") + paragraph(run("rop caps")) + drop_cap("margin", "M") +
                                        paragraph(run("argin")) + drop_cap("none", "F") + paragraph(run("rame")) +
                                        drop_cap("drop", "L")))
        << u"Drop caps\nMargin\nF\nrame\nL\n"_s;

    QTest::newRow("deleted paragraph marks join paragraphs, deleted rows give nothing")
        << package_of(word2016_document(
               marked_paragraph("del", run("One")) + paragraph(run("Two")) +
               marked_paragraph("moveFrom", run("Three")) + paragraph(run("Four")) +
               marked_paragraph("ins", run("Five")) + paragraph(run("Six")) +
               marked_paragraph("del",
                                R"(<w:del w:id="3" w:author="A"><w:r><w:delText>gone</w:delText></w:r></w:del>)") +
               paragraph(run("Seven")) +
               R"(<w:tbl><w:tr><w:trPr><w:del w:id="4" w:author="A" w:date="2024-01-01T00:00:00Z"/></w:trPr><w:tc>)" +
               paragraph(run("deleted row")) + "</w:tc></w:tr><w:tr><w:tc>" +
               marked_paragraph("del", run("last in cell")) + "</w:tc></w:tr></w:tbl>" +
               marked_paragraph("del", run("last"))))
        << u"OneTwo\nThreeFour\nFive\nSix\nSeven\nlast in cell\nlast\n"_s;
}

void TestDocx::reads_constructs()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(package), expected);
}

void TestDocx::matches_namespace_not_prefix_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected");

    QTest::newRow("other prefix")
        << QByteArray(R"(<ns0:document xmlns:ns0="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                      R"(<ns0:body><ns0:p><ns0:r><ns0:t>a</ns0:t><ns0:tab/><ns0:t>b</ns0:t></ns0:r></ns0:p>)"
                      R"(</ns0:body></ns0:document>)")
        << u"a\tb\n"_s;
    QTest::newRow("default namespace")
        << QByteArray(R"(<document xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                      R"(<body><p><r><t>x</t><br/><t>y</t></r></p></body></document>)")
        << u"x\ny\n"_s;
    QTest::newRow("strict namespace")
        << QByteArray(R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main">)"
                      R"(<w:body><w:p><w:r><w:t>strict</w:t></w:r></w:p></w:body></w:document>)")
        << u"strict\n"_s;
    QTest::newRow("w bound to a foreign namespace is not WordprocessingML")
        << QByteArray(R"(<x:document xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                      R"(xmlns:w="urn:example:other"><x:body><x:p><w:r><w:t>no</w:t></w:r>)"
                      R"(<x:r><x:t>yes</x:t></x:r></x:p><w:p><w:r><w:t>foreign</w:t></w:r></w:p></x:body></x:document>)")
        << u"yes\n"_s;
    QTest::newRow("markup compatibility under another prefix, an undeclared requirement taking the fallback")
        << QByteArray(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                      R"(xmlns:compat="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body><w:p>)"
                      R"(<compat:AlternateContent><compat:Choice Requires="x"><w:r><w:t>a</w:t></w:r></compat:Choice>)"
                      R"(<compat:Fallback><w:r><w:t>b</w:t></w:r></compat:Fallback></compat:AlternateContent>)"
                      R"(</w:p></w:body></w:document>)")
        << u"b\n"_s;
    QTest::newRow("undeclared namespace falls back to w")
        << QByteArray(R"(<w:document><w:body><w:p><w:r><w:t>bare</w:t></w:r></w:p></w:body></w:document>)")
        << u"bare\n"_s;
}

void TestDocx::matches_namespace_not_prefix()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(package_of(xml)), expected);
}

void TestDocx::finds_document_part_data()
{
    QTest::addColumn<QByteArray>("relationships");
    QTest::addColumn<QString>("expected");

    const auto rels = [](const char* type, const char* target) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships )"
               R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/package/2006/relationships/)"
               R"(metadata/core-properties" Target="docProps/core.xml"/><Relationship Id="rId2" Type=")"
            + QByteArray(type) + R"(" Target=")" + target + R"("/></Relationships>)";
    };
    const char* office_document = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    QTest::newRow("relative target") << rels(office_document, "word/main.xml") << u"main\n"_s;
    QTest::newRow("absolute target") << rels(office_document, "/word/main.xml") << u"main\n"_s;
    QTest::newRow("percent-encoded target") << rels(office_document, "word/my%20doc.xml") << u"spaced\n"_s;
    QTest::newRow("strict relationship type")
        << rels("http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument", "word/main.xml")
        << u"main\n"_s;
    QTest::newRow("other relationship types are not the document")
        << rels("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", "word/main.xml")
        << u"default\n"_s;
    QTest::newRow("missing target falls back") << rels(office_document, "word/gone.xml") << u"default\n"_s;
    QTest::newRow("no relationships part") << QByteArray() << u"default\n"_s;
}

void TestDocx::finds_document_part()
{
    QFETCH(QByteArray, relationships);
    QFETCH(QString, expected);

    const auto paragraph = [](const char* text) {
        return word_document("<w:p><w:r><w:t>" + QByteArray(text) + "</w:t></w:r></w:p>");
    };
    ZipEntries entries{{"word/document.xml", paragraph("default")},
                    {"word/main.xml", paragraph("main")},
                    {"word/my doc.xml", paragraph("spaced")}};
    if (!relationships.isEmpty())
        entries.append({"_rels/.rels", relationships});
    QCOMPARE(reading_of(make_zip(entries)), expected);
}

void TestDocx::rejects_broken_packages_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("reason");

    const QByteArray whole = fixture(u"lo_three_paras.docx"_s);
    const QByteArray content_types = entry(whole, "[Content_Types].xml");
    const QByteArray paragraph = word_document("<w:p><w:r><w:t>CORRUPTED</w:t></w:r></w:p>");
    QByteArray bad_crc = make_zip({{"word/document.xml", paragraph}}, false);
    bad_crc.replace("CORRUPTED", "CORRUPTEX");

    QTest::newRow("not a zip") << QByteArray("Первый абзац.\n") << u"zip"_s;
    QTest::newRow("empty") << QByteArray() << u"zip"_s;
    QTest::newRow("fixture cut in half") << whole.left(whole.size() / 2) << u"zip"_s;
    QTest::newRow("stored data does not match its CRC") << bad_crc << u"CRC"_s;
    QTest::newRow("no document part") << make_zip({{"[Content_Types].xml", content_types}}) << u"no document part"_s;
    QTest::newRow("relationships to nowhere and no default part")
        << make_zip({{"_rels/.rels", entry(whole, "_rels/.rels")}, {"word/other.xml", paragraph}})
        << u"no document part"_s;
    QTest::newRow("malformed relationships")
        << make_zip({{"_rels/.rels", "<Relationships><Relationship"}, {"word/document.xml", paragraph}})
        << u"relationships"_s;
    QTest::newRow("document part is not XML") << package_of("Первый абзац.") << u"offset"_s;
    QTest::newRow("document part is empty") << package_of("") << u"offset"_s;
    QTest::newRow("document part is cut short") << package_of(paragraph.left(paragraph.size() - 20)) << u"offset"_s;
    QTest::newRow("document part is some other XML") << package_of("<html><body><p>x</p></body></html>")
                                                     << u"not a word-processing document"_s;
    QTest::newRow("document without body")
        << package_of(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)")
        << u"no body"_s;

    QByteArray laughs = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY lol "lol">)";
    for (int level = 1; level <= 9; ++level) {
        laughs += "<!ENTITY lol" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += level == 1 ? "&lol;" : "&lol" + QByteArray::number(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    // A package may not carry a DTD: refused before any entity could be expanded or fetched.
    QTest::newRow("billion laughs") << package_of(word_document("<w:p><w:r><w:t>&lol9;</w:t></w:r></w:p>", laughs))
                                    << u"DTD"_s;
    QTest::newRow("external entity")
        << package_of(word_document("<w:p><w:r><w:t>&xxe;</w:t></w:r></w:p>",
                                    R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>)"))
        << u"DTD"_s;
    QTest::newRow("DTD in the relationships part")
        << make_zip({{"_rels/.rels", R"(<!DOCTYPE Relationships><Relationships/>)"}, {"word/document.xml", paragraph}})
        << u"relationships part has a DTD"_s;
    const int html_depth = vexlin::docx::max_html_depth;
    QTest::newRow("imported HTML nested deeper than the limit")
        << with_chunk("word/deep.htm", "text/html",
                      QByteArray("<div>").repeated(100'000) + "deep" + QByteArray("</div>").repeated(100'000))
        << u"deeper than %1"_s.arg(html_depth);
    // Qt nests these where HTML would close them: 20,000 of either take it from seconds to minutes.
    QTest::newRow("imported HTML: list items with open paragraphs, nested by Qt")
        << with_chunk("word/items.htm", "text/html", QByteArray("<li><p>item").repeated(20'000))
        << u"deeper than %1"_s.arg(html_depth);
    QTest::newRow("imported HTML: options left open, nested by Qt")
        << with_chunk("word/options.htm", "text/html", "<select>" + QByteArray("<option>x").repeated(20'000))
        << u"deeper than %1"_s.arg(html_depth);
    QTest::newRow("imported HTML over its size limit")
        << with_chunk("word/big.htm", "text/html",
                      "<p>" + QByteArray(qsizetype(vexlin::docx::max_html_chunk_bytes), 'x') + "</p>")
        << u"limit of 4 MiB"_s;
    QTest::newRow("imported HTML declaring entities")
        << with_chunk("word/laughs.htm", "text/html",
                      R"(<!DOCTYPE html [<!ENTITY lol "lol">]><html><body><p>&lol;</p></body></html>)")
        << u"word/laughs.htm has a DTD"_s;
    QTest::newRow("imported WordprocessingML with a DTD")
        << with_chunk("word/chunk.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                      word_document("<w:p><w:r><w:t>&lol9;</w:t></w:r></w:p>", laughs))
        << u"word/chunk.xml has a DTD"_s;
    QTest::newRow("imported WordprocessingML that is not well-formed")
        << with_chunk("word/chunk.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                      "<w:document")
        << u"word/chunk.xml is not well-formed"_s;
    // An imported package whose part fits one part's limit but not what the imports have left.
    const QByteArray big_package = zip_bomb(quint64(vexlin::docx::max_document_part_bytes) - 64 * 1024);
    QTest::newRow("imported whole package past what the imported parts may take together")
        << with_chunk("word/merged.docx",
                      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", big_package)
        << u"imported parts together are larger"_s;
    QTest::newRow("imported whole package that is no zip")
        << with_chunk("word/merged.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                      "PK\x03\x04 but nothing more")
        << u"zip archive"_s;
    QTest::newRow("more tags than the limit")
        << package_of(word_document(QByteArray("<w:p/>").repeated(qsizetype(vexlin::docx::max_part_tags)))) << u"tags"_s;
    QTest::newRow("text that is not UTF-8")
        << package_of(word_document("<w:p><w:r><w:t>caf\xE9</w:t></w:r></w:p>")) << u"UTF-8"_s;
    QTest::newRow("encoded surrogate in the text")
        << package_of(word_document("<w:p><w:r><w:t>\xED\xA0\x80</w:t></w:r></w:p>")) << u"UTF-8"_s;
}

void TestDocx::rejects_broken_packages()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, reason);
    try {
        const QString text = vexlin::docx::read_text(package);
        QFAIL(qPrintable(u"read instead of failing: "_s + text));
    } catch (const std::runtime_error& error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.contains(reason), qPrintable(message));
    }
}

void TestDocx::refuses_zip_bombs_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<quint64>("declared");
    QTest::addColumn<QString>("reason");

    // A little over the limit, from a few megabytes of deflate.
    const QByteArray bomb = zip_bomb(quint64(vexlin::docx::max_document_part_bytes) + 1024 * 1024);
    const auto inflated = quint64(vexlin::docx::max_document_part_bytes) + 1024 * 1024;
    QTest::newRow("declares more than the limit") << bomb << inflated << u"limit"_s;
    QTest::newRow("declares a small size, inflates past the limit")
        << with_declared_size(bomb, 1000) << quint64(1000) << u"declares"_s;
}

void TestDocx::refuses_zip_bombs()
{
    QFETCH(QByteArray, package);
    QFETCH(quint64, declared);
    QFETCH(QString, reason);
    QCOMPARE(quint64(declared_size(package)), declared);

    const long rss_before = peak_rss_kib();
    QElapsedTimer timer;
    timer.start();
    try {
        const QString text = vexlin::docx::read_text(package);
        QFAIL(qPrintable(u"a zip bomb was read: %1 characters"_s.arg(text.size())));
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
    }
    qInfo("refused in %lld ms", timer.elapsed());
    // Reading toward the limit would show here as hundreds of MiB.
    const long grown_kib = peak_rss_kib() - rss_before;
    QVERIFY2(grown_kib < 64 * 1024, qPrintable(u"peak memory grew by %1 KiB"_s.arg(grown_kib)));
}

void TestDocx::survives_hostile_xml_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected");

    constexpr int depth = 100'000;
    QTest::newRow("100,000 levels inside a paragraph")
        << word_document("<w:p><w:r><w:t xml:space=\"preserve\">before </w:t></w:r>" + QByteArray("<w:smartTag>").repeated(depth)
                         + "<w:r><w:t>deep</w:t></w:r>" + QByteArray("</w:smartTag>").repeated(depth) + "</w:p>")
        << u"before deep\n"_s;
    QTest::newRow("100,000 levels around a paragraph")
        << word_document(QByteArray("<w:customXml>").repeated(depth) + "<w:p><w:r><w:t>deep</w:t></w:r></w:p>"
                         + QByteArray("</w:customXml>").repeated(depth) + "<w:p><w:r><w:t>after</w:t></w:r></w:p>")
        << u"deep\nafter\n"_s;
    QTest::newRow("100,000 levels of text boxes")
        << word_document("<w:p><w:r><w:t>top</w:t></w:r>"
                         + QByteArray("<w:r><w:pict><v:textbox><w:txbxContent><w:p>").repeated(depth / 5)
                         + QByteArray("</w:p></w:txbxContent></v:textbox></w:pict></w:r>").repeated(depth / 5) + "</w:p>")
        << u"top\n"_s;
    QTest::newRow("100,000 paragraphs nested in paragraphs")
        << word_document(QByteArray("<w:p>").repeated(depth) + "<w:r><w:t>deep</w:t></w:r>" + QByteArray("</w:p>").repeated(depth)
                         + "<w:p><w:r><w:t>after</w:t></w:r></w:p>")
        << u"deep\nafter\n"_s;
    QTest::newRow("100,000 fields nested in field codes")
        << word_document("<w:p>" + QByteArray(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:t>code</w:t></w:r>)").repeated(depth)
                         + QByteArray(R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>r</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)").repeated(depth)
                         + "</w:p>")
        << u"r\n"_s;
    QTest::newRow("100,000 levels of alternate content")
        << word_document("<w:p>" + QByteArray(R"(<mc:AlternateContent><mc:Choice Requires="w">)").repeated(depth)
                         + "<w:r><w:t>deep</w:t></w:r>" + QByteArray("</mc:Choice></mc:AlternateContent>").repeated(depth) + "</w:p>")
        << u"deep\n"_s;
    QTest::newRow("100,000 levels each declaring namespaces")
        << word_document("<w:p>" + QByteArray(R"(<w:smartTag xmlns:v2="urn:example:v2" mc:Ignorable="v2" mc:ProcessContent="v2:x">)").repeated(depth)
                         + "<w:r><w:t>deep</w:t></w:r>" + QByteArray("</w:smartTag>").repeated(depth) + "</w:p>")
        << u"deep\n"_s;
    QTest::newRow("100,000 levels of ruby in ruby readings")
        << word_document("<w:p><w:r>" + QByteArray("<w:ruby><w:rt><w:r>").repeated(depth) + "<w:t>deep</w:t>"
                         + QByteArray("</w:r></w:rt><w:rubyBase><w:r><w:t>b</w:t></w:r></w:rubyBase></w:ruby>").repeated(depth)
                         + "</w:r></w:p>")
        << u"b(deep"_s + u"b"_s.repeated(depth - 1) + u")\n"_s;
}

void TestDocx::survives_hostile_xml()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(package_of(xml)), expected);
}

/// Each of many controls bound to the last of many elements would take the reading quadratic time:
/// the bindings of a document share a bound on their work, past which controls keep their cached content.
void TestDocx::bounds_the_work_of_bindings()
{
    constexpr int controls = 20'000;
    constexpr int elements = 200'000;
    const QByteArray item = R"(<ns0:order xmlns:ns0="http://www.example.com/orders">)" +
                            QByteArray("<ns0:c>x</ns0:c>").repeated(elements - 1) + "<ns0:c>last</ns0:c></ns0:order>";
    const QByteArray control =
        paragraph(bound_control("/ns0:order[1]/ns0:c[" + QByteArray::number(elements) + "]", run("cached")));
    const QStringList lines = reading_of(with_custom_xml(control.repeated(controls), item)).split(u'\n');
    QCOMPARE(lines.size(), controls + 1);
    QCOMPARE(lines.first(), u"last"_s);
    QCOMPARE(lines.at(controls - 1), u"cached"_s);
    QVERIFY(lines.count(u"last"_s) + lines.count(u"cached"_s) == controls);
}

void TestDocx::round_trips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << u"Hello, world."_s << u"Hello, world."_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("Cyrillic and emoji outside the BMP")
        << u"С Новым Годом! 🎄🎅 Ёлка \u2744\uFE0F 𝄞 𠀀"_s << u"С Новым Годом! 🎄🎅 Ёлка \u2744\uFE0F 𝄞 𠀀"_s;
    QTest::newRow("tabs") << u"\tИмя\tЗначение\t\t"_s << u"\tИмя\tЗначение\t\t"_s;
    QTest::newRow("line breaks, blank lines, leading and trailing")
        << u"\nстрока 1\nстрока 2\n\n\nстрока 5\n"_s << u"\nстрока 1\nстрока 2\n\n\nстрока 5\n"_s;
    QTest::newRow("leading, trailing and repeated spaces")
        << u"   lead  two   three    \n  next line  "_s << u"   lead  two   three    \n  next line  "_s;
    QTest::newRow("only spaces") << u"     "_s << u"     "_s;
    QTest::newRow("XML specials") << uR"(<a href="x">&amp; 'q' ]]> </a>)"_s << uR"(<a href="x">&amp; 'q' ]]> </a>)"_s;
    QTest::newRow("CR LF and lone CR become line ends") << u"a\r\nb\rc"_s << u"a\nb\nc"_s;

    QString forbidden = u"a\u0001b"_s;
    forbidden += QChar(0);
    forbidden += u"c\u0008d\u000Be\u000Cf\u000Eg\u001Fh\uFFFEi\uFFFFj"_s;
    forbidden += QChar(0xD800); // lone high surrogate
    forbidden += u"k"_s;
    forbidden += QChar(0xDC00); // lone low surrogate
    forbidden += u"l"_s;
    forbidden += QChar(0xDBFF); // high surrogate at the very end
    QTest::newRow("characters XML cannot hold are dropped") << forbidden << u"abcdefghijkl"_s;
    QTest::newRow("neighbours of forbidden ranges are kept")
        << u" \u007F\u0080\uD7FF\uE000\uFFFD\U00010000\U0010FFFF"_s
        << u" \u007F\u0080\uD7FF\uE000\uFFFD\U00010000\U0010FFFF"_s;
}

void TestDocx::round_trips()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(reading_of(vexlin::docx::write_package(text)), expected + u'\n');

    // What a save writes from the buffer's UTF-8, in two pieces cut at every character boundary:
    // the same document part. Lone surrogates have no UTF-8, so such rows stop here.
    const QByteArray utf8 = text.toUtf8();
    if (QString::fromUtf8(utf8) != text)
        return;
    const QByteArray part = entry(vexlin::docx::write_package(text), "word/document.xml");
    for (qsizetype cut = 0; cut <= utf8.size(); ++cut) {
        if (cut < utf8.size() && (uchar(utf8[cut]) & 0xC0) == 0x80)
            continue;
        const auto pieces = [&utf8, cut](const std::function<void(std::string_view)>& take) {
            take(std::string_view(utf8.constData(), std::size_t(cut)));
            take(std::string_view(utf8.constData() + cut, std::size_t(utf8.size() - cut)));
        };
        QCOMPARE(entry(vexlin::docx::write_package_utf8(pieces, 0), "word/document.xml"), part);
    }
}

void TestDocx::writes_runs_data()
{
    // One entry per run, its items joined by '+': "t:<text>", "tab", "br".
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("runs");

    QTest::newRow("empty text, empty paragraph") << QString() << QStringList();
    QTest::newRow("one stretch") << u"  Ёлка & <снег>  "_s << QStringList{u"t:  Ёлка & <снег>  "_s};
    QTest::newRow("tabs and breaks between stretches")
        << u"a\tb\nc"_s << QStringList{u"t:a+tab"_s, u"t:b+br"_s, u"t:c"_s};
    QTest::newRow("separators at both ends and side by side")
        << u"\n\t x \n\n"_s << QStringList{u"br+tab"_s, u"t: x +br+br"_s};
}

void TestDocx::writes_runs()
{
    QFETCH(QString, text);
    QFETCH(QStringList, runs);

    QByteArray xml = entry(vexlin::docx::write_package(text), "word/document.xml");
    pugi::xml_document doc;
    QVERIFY(doc.load_buffer(xml.constData(), size_t(xml.size()), pugi::parse_default | pugi::parse_ws_pcdata));
    const pugi::xml_node body = doc.child("w:document").child("w:body");
    QCOMPARE(int(std::distance(body.begin(), body.end())), 1);
    const pugi::xml_node paragraph = body.child("w:p");
    QVERIFY(paragraph);

    QStringList seen;
    for (const pugi::xml_node run : paragraph.children()) {
        QCOMPARE(QString::fromUtf8(run.name()), u"w:r"_s);
        QStringList items;
        for (const pugi::xml_node item : run.children()) {
            const QString name = QString::fromUtf8(item.name());
            if (name == u"w:t") {
                QCOMPARE(QString::fromUtf8(item.attribute("xml:space").value()), u"preserve"_s);
                items << u"t:"_s + QString::fromUtf8(item.text().get());
            } else {
                items << name.mid(2);
            }
        }
        seen << items.join(u'+');
    }
    QCOMPARE(seen, runs);
}

void TestDocx::writes_minimal_package()
{
    const QByteArray package = vexlin::docx::write_package(u"Привет"_s);
    QStringList names = entry_names(package);
    names.sort();
    QCOMPARE(names, (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"word/document.xml"_s}));

    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/document.xml"})
        QVERIFY2(entry(package, name).startsWith(declaration), name);

    const QByteArray types_xml = entry(package, "[Content_Types].xml");
    pugi::xml_document types;
    QVERIFY(types.load_buffer(types_xml.constData(), size_t(types_xml.size())));
    const pugi::xml_node root = types.child("Types");
    QCOMPARE(QString::fromUtf8(root.attribute("xmlns").value()),
             u"http://schemas.openxmlformats.org/package/2006/content-types"_s);
    QCOMPARE(QString::fromUtf8(root.find_child_by_attribute("Override", "PartName", "/word/document.xml")
                                   .attribute("ContentType")
                                   .value()),
             u"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"_s);
    QCOMPARE(QString::fromUtf8(root.find_child_by_attribute("Default", "Extension", "rels").attribute("ContentType").value()),
             u"application/vnd.openxmlformats-package.relationships+xml"_s);

    const QByteArray rels_xml = entry(package, "_rels/.rels");
    pugi::xml_document rels;
    QVERIFY(rels.load_buffer(rels_xml.constData(), size_t(rels_xml.size())));
    const pugi::xml_node office_document = rels.child("Relationships").find_child_by_attribute(
        "Relationship", "Type", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
    QCOMPARE(QString::fromUtf8(office_document.attribute("Target").value()), u"word/document.xml"_s);

    const QByteArray document_xml = entry(package, "word/document.xml");
    pugi::xml_document document;
    QVERIFY(document.load_buffer(document_xml.constData(), size_t(document_xml.size())));
    QCOMPARE(QString::fromUtf8(document.child("w:document").attribute("xmlns:w").value()),
             u"http://schemas.openxmlformats.org/wordprocessingml/2006/main"_s);
}

void TestDocx::handles_large_documents()
{
    constexpr int count = 100'000;
    QByteArray body;
    QString expected;
    for (int i = 0; i < count; ++i) {
        const QByteArray line = "Абзац номер " + QByteArray::number(i);
        body += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>" + line + "</w:t></w:r></w:p>";
        expected += QString::fromUtf8(line) + u'\n';
    }
    const QByteArray package = package_of(word_document(body));

    QElapsedTimer timer;
    timer.start();
    const QString read = reading_of(package);
    const qint64 read_ms = timer.elapsed();
    QCOMPARE(read, expected);

    expected.chop(1);
    timer.restart();
    const QByteArray written = vexlin::docx::write_package(expected);
    const qint64 write_ms = timer.elapsed();
    QCOMPARE(reading_of(written), expected + u'\n');

    qInfo("%d paragraphs read in %lld ms; %d lines written in %lld ms", count, read_ms, count, write_ms);
}

// A GUI application, as in the editor: Qt's HTML import takes fonts from it.
QTEST_MAIN(TestDocx)
#include "tst_docx.moc"
