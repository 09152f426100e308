// A whole number between `min` and `max`. `maxByCount` and `count` give a
// limit that depends on how many of the `count` checks are ticked (the
// sample rate's limit for the enabled channels). With a `send` template it
// sends it (%1 its value) when the user changes the number.
//
// The host may give it a `scale` (and `unit`): the number is then shown and
// typed as value x scale in that unit, the number itself beside it (the
// trigger level in volts, its converter code beside).
import QtQuick
import G0labView
import QtQuick.Controls.Basic as T
import QtQuick.Layouts

RowLayout {
    id: root
    property string label
    property int min: 0
    property int max: 100
    property int value: 0
    property var maxByCount: []
    property list<QtObject> count
    property string send
    property real scale: 0
    property string unit
    readonly property string valueText: String(box.value)
    // 1391304 as "1,391,304".
    function grouped(v) {
        let digits = String(Math.abs(v))
        let out = ""
        while (digits.length > 3) {
            out = "," + digits.slice(-3) + out
            digits = digits.slice(0, -3)
        }
        return (v < 0 ? "-" : "") + digits + out
    }
    readonly property int ticked: {
        let n = 0
        for (let i = 0; i < count.length; ++i)
            if ((count[i] as Check)?.checked) ++n
        return n
    }
    onValueChanged: box.value = value
    readonly property int effectiveMax: maxByCount.length > 0 ? maxByCount[Math.max(ticked, 1) - 1] : max

    PlainLabel { text: root.label; Layout.preferredWidth: 110; elide: Text.ElideRight }
    T.SpinBox {
        id: box
        Layout.fillWidth: true
        editable: true
        from: root.min
        to: root.effectiveMax
        value: root.value
        validator: root.scale > 0 ? scaled : whole
        textFromValue: function(v) {
            return root.scale > 0 ? (v * root.scale).toFixed(3) + " " + root.unit
                                  : grouped(v)
        }
        valueFromText: function(text) {
            if (root.scale > 0)
                return Math.round(parseFloat(text) / root.scale)
            return parseInt(text.replace(/,/g, ""), 10)
        }
        onValueModified: {
            root.value = value
            if (root.send !== "") Session.sendTemplate(root.send, [root])
        }
        RegularExpressionValidator { id: scaled; regularExpression: /-?[0-9]*[.]?[0-9]*\s*\S*/ }
        RegularExpressionValidator { id: whole; regularExpression: /-?[0-9,]*/ }
    }
    PlainLabel {
        visible: root.scale > 0
        text: "code " + box.value
        color: "#555555"
        font.pixelSize: 11
        Layout.preferredWidth: 64
    }
}
