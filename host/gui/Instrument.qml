// The root of a UI description: a title and its tabs, shown as a tab bar.
import QtQuick
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

Item {
    id: root
    property string title
    default property list<Item> tabs
    property alias currentIndex: bar.currentIndex

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        T.TabBar {
            id: bar
            Layout.fillWidth: true
            Repeater {
                model: root.tabs.length
                T.TabButton {
                    required property int index
                    text: (root.tabs[index] as Tab)?.title ?? ""
                }
            }
        }
        StackLayout {
            id: stack
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: bar.currentIndex
        }
    }
    Component.onCompleted: {
        for (let i = 0; i < tabs.length; ++i)
            tabs[i].parent = stack
    }
}
