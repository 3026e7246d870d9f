"""Data files, read by the program's own reader."""
import os

import numpy as np

from . import _core
from ._estimators import _warn_all
from ._validation import threads_of


class DataMatrix:
    """A data file's contents: values (genes x samples, NaN where a value is missing),
    identifiers and annotations (per gene; annotations empty without an annotation
    column) and sample_labels (per sample)."""

    def __init__(self, values, identifiers, annotations, sample_labels):
        self.values = values
        self.identifiers = identifiers
        self.annotations = annotations
        self.sample_labels = sample_labels

    @property
    def shape(self):
        return self.values.shape

    def to_frame(self):
        """A pandas DataFrame of the values, indexed by the identifiers, with the sample
        labels as its columns (the annotations are left out)."""
        import pandas as pd

        return pd.DataFrame(self.values, index=pd.Index(self.identifiers, name="gene_id"), columns=self.sample_labels)

    def __repr__(self):
        return "DataMatrix({} genes x {} samples)".format(*self.values.shape)


def read_matrix(path, annotation="detect", n_threads=None):
    """Reads a data file in any layout the darvolune program reads (its own with the
    sizes on line 1, a tab- or comma-separated table, a GEO series matrix; gzip-compressed
    or not). annotation (plain tables only): "detect" (the second column is an annotation
    when the first rows hold text there), "present" or "absent". Notes and warnings on how
    the file was read are DarvoluneWarnings where the library passes them on (its reader
    may still write them to standard error itself)."""
    path = os.fspath(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    data = _core.read_matrix(path, annotation, threads_of(n_threads))
    _warn_all(data["warnings"])
    return DataMatrix(data["values"], data["identifiers"], data["annotations"], data["sample_labels"])
