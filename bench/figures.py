"""What the benches share: a figure against its goal, its spread over the rounds, and the table
they print of them."""

import statistics
from dataclasses import dataclass


def quartiles(values, shown):
    """The middle half of the values, as `shown` writes one of them: how noisy the rounds were."""
    values = sorted(values)
    low, high = (
        statistics.quantiles(values, method="inclusive")[::2]
        if len(values) > 1
        else (values[0], values[0])
    )
    return f"{shown(low)}..{shown(high)}"


@dataclass
class Figure:
    """One row of the report: what is measured, as shown, its spread, the value held against
    the goal, and the goal (None: shown for information)."""

    name: str
    shown: str
    spread: str
    value: float
    goal: float | None


def print_figures(rows):
    """The figures as a table, each with its goal and whether it was met."""
    header = ("figure", "measured", "spread", "goal", "met?")
    lines = [
        (
            row.name,
            row.shown,
            row.spread,
            f"<= {row.goal:.2f}" if row.goal else "info",
            ("yes" if row.value <= row.goal else "NO") if row.goal else "-",
        )
        for row in rows
    ]
    widths = [max(len(line[i]) for line in lines + [header]) for i in range(len(header))]
    for line in [header] + lines:
        print(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
