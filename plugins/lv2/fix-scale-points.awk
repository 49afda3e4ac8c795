# JUCE 7.0.5 declares a choice parameter's LV2 range as its index range
# (minimum 0, maximum steps - 1) but writes the scale points at normalised
# positions (i / (steps - 1)), so LV2 hosts label the wrong entries. The
# plug-in reads the index range, so the points must sit on the indices:
# minimum + i, in the order JUCE wrote them.
/^plug:/ { inEnumeration = 0; minimum = 0 }
/^\tlv2:minimum / { minimum = $2 + 0 }
/lv2:portProperty lv2:enumeration/ { inEnumeration = 1; point = 0 }
inEnumeration && /^\t\trdf:value / {
    sub(/rdf:value [^ ]+ ;/, "rdf:value " (minimum + point) " ;")
    point++
}
{ print }
