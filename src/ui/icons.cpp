/*
 * Turns an icon name into a recoloured SVG from the resources and draws it into a pixmap. An icon
 * in any colour but the command grey is drawn at once in five sizes and keeps its colour. The
 * command grey gets an engine that keeps just the name and draws at paint time, so it reads the
 * shared dark flag afresh.
 */
#include "ui/icons.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace icons {

namespace {

// "fa5s.pills" -> the resource of the Solid set's pills.svg
QString resource_path(const QString &name)
{
    if (!name.startsWith(u"fa5s."_s))
        return {};
    return u":/fa5s/"_s + name.mid(5) + u".svg"_s;
}

// The SVGs are drawn in black; fill every shape with the colour instead.
QByteArray coloured_svg(const QString &name, const QColor &color)
{
    QFile file(resource_path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    const QByteArray fill = "fill=\"" + color.name(QColor::HexRgb).toLatin1() + "\" ";
    // The fill goes in as the first attribute of each path element; alpha is dropped, since HexRgb
    // writes only red, green and blue.
    svg.replace("<path ", "<path " + fill);
    return svg;
}

// Changing this repaints nothing by itself: an icon shows the other grey at its next paint.
bool s_dark = false;

// An icon in the command grey of the theme in force, drawn when it is painted.
class CommandEngine : public QIconEngine
{
public:
    explicit CommandEngine(QString name)
        : m_name(std::move(name))
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        // Qualified, because the member of the same name hides the free function.
        QPixmap drawn = icons::pixmap(m_name, s_dark ? COMMAND_GREY_DARK : COMMAND_GREY, size);
        if (mode != QIcon::Disabled)
            return drawn;
        QPixmap faded(size);
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(0.4);
        painter.drawPixmap(0, 0, drawn);
        return faded;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Drawn in device pixels to stay sharp: a 16 by 16 rect at ratio 2 asks for 32 by 32, and
        // the ratio set on the result brings it back to 16.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }

    QIconEngine *clone() const override { return new CommandEngine(m_name); }
    QString key() const override { return u"velmora-command"_s; }

private:
    QString m_name;
};

} // namespace

void set_dark(bool dark)
{
    s_dark = dark;
}

bool dark()
{
    return s_dark;
}

bool icon_exists(const QString &name)
{
    const QString path = resource_path(name);
    return !path.isEmpty() && QFile::exists(path);
}

QPixmap pixmap(const QString &name, const QColor &color, QSize size)
{
    Q_ASSERT_X(icon_exists(name), "icons::pixmap", qPrintable(u"unknown icon "_s + name));
    QPixmap result(size);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(coloured_svg(name, color));
    // An unknown name ends here in release builds, with a fully transparent pixmap.
    if (!renderer.isValid())
        return result;
    // Keep the glyph's proportions, centred in the square.
    QSizeF glyph = renderer.defaultSize();
    // A 640 by 512 glyph in a 32 by 32 square becomes 32 by 25.6, set 3.2 down from the top.
    glyph.scale(size, Qt::KeepAspectRatio);
    const QRectF target((size.width() - glyph.width()) / 2, (size.height() - glyph.height()) / 2,
                        glyph.width(), glyph.height());
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    return result;
}

QIcon icon(const QString &name, const QColor &color)
{
    // Compared by value, so a caller's own QColor(0x64, 0x74, 0x8B) follows the theme too.
    if (color == COMMAND_GREY)
        return QIcon(new CommandEngine(name));
    QIcon result;
    for (int side : {16, 24, 32, 48, 64})
        result.addPixmap(pixmap(name, color, QSize(side, side)));
    return result;
}

} // namespace icons
