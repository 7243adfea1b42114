"""What the project's Python commands share, each written once: errors and exit statuses
(`errors`), verdicts (`verdict`), GoogleTest reports (`gtest_report`), set-up steps (`process`),
the command line that names a zib (`command_line`), removing a scratch tree (`tree`), what
building the check programs needs (`build_needs`) and the hook's words that check-host looks for
(`vocabulary`). The commands are thin entry points: those in scripts/ find this package beside
them, as Python puts a script's own folder first on its path; the others add scripts/ once."""
