-- Kestrel debugging in Neovim through nvim-dap, with the debug adapter
-- ksdap.  In init.lua:
--   require('ksdap').setup()                                   -- ksdap on PATH
--   require('ksdap').setup({ command = '/path/to/build/bin/ksdap' })
-- Then :lua require('dap').continue() in a Kestrel source debugs the
-- project file (.ksp) of the current directory on the simulator.
local M = {}

function M.setup(opts)
  opts = opts or {}
  local dap = require('dap')
  dap.adapters.kestrel = {
    type = 'executable',
    command = opts.command or 'ksdap',
  }
  local function project()
    local found = vim.fn.glob(vim.fn.getcwd() .. '/*.ksp', false, true)
    if #found == 1 then
      return found[1]
    end
    return vim.fn.input('Project file: ', vim.fn.getcwd() .. '/', 'file')
  end
  dap.configurations.kestrel = opts.configurations or {
    {
      type = 'kestrel',
      request = 'launch',
      name = 'Debug on the simulator',
      project = project,
      port = 'ORVSim',
      stopOnEntry = true,
      catchErrors = true,
      build = true,
    },
    {
      type = 'kestrel',
      request = 'attach',
      name = 'Attach on the simulator',
      project = project,
      port = 'ORVSim',
    },
  }
end

return M
