// Turns one of our Markdown guides into the PDF that the program opens:
//   mdtopdf GUIDE.md OUT.pdf
// Images are looked up beside the Markdown file and scaled to the page width.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QImage>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: mdtopdf GUIDE.md OUT.pdf\n");
        return 1;
    }
    QFile in(args[1]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    const QString markdown = QString::fromUtf8(in.readAll());
    const QFileInfo source(args[1]);

    QPdfWriter pdf(args[2]);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
    pdf.setResolution(300);
    pdf.setTitle(source.completeBaseName());
    pdf.setCreator(QStringLiteral("Pelmix"));

    QTextDocument doc;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSizeF(10.5);
    doc.setDefaultFont(font);
    doc.setMetaInformation(QTextDocument::DocumentUrl,
                           QUrl::fromLocalFile(source.absolutePath() + QLatin1Char('/')).toString());
    doc.setDefaultStyleSheet(QStringLiteral("code { font-family: 'Noto Sans Mono CJK SC'; }"));
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // The page in the document's own units (points at the writer's resolution).
    const QRectF page = pdf.pageLayout().paintRectPixels(pdf.resolution());
    doc.setPageSize(page.size());
    const qreal maxWidth = page.width() * 72.0 / pdf.resolution() * 0.95;

    // Screenshots come at their pixel size; fit them to the page width.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            if (!image.isValid())
                continue;
            const QImage picture(source.absolutePath() + QLatin1Char('/') + image.name());
            if (picture.isNull())
                continue;
            const qreal width = std::min<qreal>(maxWidth, picture.width() * 0.6);
            image.setWidth(width);
            image.setHeight(width * picture.height() / picture.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
    doc.setPageSize(QSizeF(page.width() * 72.0 / pdf.resolution(), page.height() * 72.0 / pdf.resolution()));
    doc.print(&pdf);
    return 0;
}
