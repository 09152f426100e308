// The scope's plot: the host's plot item (C++), as the document names it.
import G0labView

PlotView {}
