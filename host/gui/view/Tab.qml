// One tab: a plot, when it has one, fills the left; every other element is
// stacked in a column on the right (or across the whole tab without a plot).
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

Item {
    id: tab
    property string title
    default property list<Item> items

    RowLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 12
        Item {
            id: plotArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: children.length > 0
        }
        T.ScrollView {
            Layout.fillHeight: true
            Layout.fillWidth: !plotArea.visible
            Layout.preferredWidth: plotArea.visible ? 320 : -1
            ColumnLayout {
                id: column
                width: tab.width > 0 ? (plotArea.visible ? 300 : Math.min(tab.width - 40, 560)) : 300
                spacing: 6
            }
        }
    }
    Component.onCompleted: {
        for (let i = 0; i < items.length; ++i) {
            const item = items[i]
            if (item instanceof PlotView) {
                item.parent = plotArea
                item.anchors.fill = plotArea
            } else {
                item.parent = column
                item.Layout.fillWidth = true
            }
        }
    }
}
