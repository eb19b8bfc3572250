#include "record/JavaScriptRecorder.h"

namespace ZEM {

// The head of every replay script. The recorder replaces %SERVER_POOL% and appends one piece per recorded call and
// answer, then the tail that closes the replay function and makes the first call.
const char* const kReplayScriptTemplate = R"JS(/*global zemSemaphore, zemEcmaWrapper, zemLog, zemError*/
// The module path given to define() below must match the karma replay setup.
var listFailedExpectationsFunction;

function start(replayFunction) {
  var isEcma = (typeof window === 'undefined') || !window.__karma__;
  var logFunction;
  var logErrorFunction;
  if (isEcma) {
    logFunction = zemLog;
    logErrorFunction = zemError;
    var stopFunction = function() {
      logFunction('End of replay');
      if (typeof zemSemaphore !== 'undefined') {
        zemSemaphore.signal();
      }
    };
    var ZEM = require('ZT/Morvane/Morvane');
    var HX = require('ZT/Halvex/Halvex');
    replayFunction(true, ZEM, HX, stopFunction, undefined, logFunction, logErrorFunction);
    return;
  }
  logFunction = console.log;
  if (typeof expect === 'undefined') {
    logErrorFunction = console.log;
  } else {
    logErrorFunction = function(message) {
      expect(message).toBe(true);
    };
  }
  var stopped = false;
  var karmaStopFunction = function() {
    stopped = true;
  };
  define('ZT/ZEMSampleRecordAllAndTranslateReplay/zemGeneratedRecord', ['ZT/Morvane/Morvane', 'ZT/Halvex/Halvex'],
      function(ZEM, HX) {
    var args = window.__karma__.config.args || [];
    var hypervisorUrl = args[0] ? args[0] : undefined;
    var timeOut = args[1] ? Number(args[1]) : 0;
    jasmine.DEFAULT_TIMEOUT_INTERVAL = timeOut;
    var startTime = Date.now();
    describe('ZEM TLQ Web Client Test', function() {
      it('zemReplay', function() {
        replayFunction(true, ZEM, HX, karmaStopFunction, hypervisorUrl, logFunction, logErrorFunction);
      });
      // The test ends once the replay stops; past the time-out the unmet expectations are listed first.
      afterEach(function(done) {
        var listed = false;
        var timer = setInterval(function() {
          if (!listed && Date.now() - startTime > timeOut) {
            listed = true;
            listFailedExpectationsFunction();
          }
          if (stopped) {
            clearInterval(timer);
            done();
          }
        }, 10);
      });
    });
  });
}

start(function(replayMode, ZEM, HX, stopFunction, hypervisorUrl, logFunction, logErrorFunction) {
  var isEcma = (typeof window === 'undefined') || !window.__karma__;
  var expectationCounter = 0;
  var ignoreAnswers;
  var clientPoolName = 'zemTesterClient';
  var serverPoolName = '%SERVER_POOL%';
  var serverIdentifier;
  var selectTimeOut = 60;
  var applicationNode;
  var nodeId;
  var expectedCommandTerminationArray_ = [];
  var expectedAnswersArray_ = [];
  var functionToCallArray_ = [];
  var functionToCallArrayNextCalls_ = [];
  var answerCallbackIndex_ = 0;
  var fctIndex_ = 0;

  function getCommandDescription() {
    return 'name ' + this.command_ + ' version ' + this.version_ + ' guid ' + this.guid_;
  }

  listFailedExpectationsFunction = function() {
    var log = isEcma ? logErrorFunction : console.log;
    log('\n->ZEM REPLAY FAILED EXPECTATIONS\n');
    expectedCommandTerminationArray_.forEach(function(termination) {
      if (!termination.done_) {
        log('->ERROR unTerminated ' + getCommandDescription.call(termination));
      }
    });
    expectedAnswersArray_.forEach(function(expectation) {
      if (!expectation.done_) {
        log('->ERROR ' + (expectation.bad_ ? 'bad' : 'unreceived') + ' answer for ' +
            getCommandDescription.call(expectation));
      }
    });
    stopFunction();
  };

  function expectationMet() {
    --expectationCounter;
    if (expectationCounter === 0) {
      stopFunction();
    }
  }

  // The index moves on before the call: a call that expects no answer calls the next one itself.
  function callNextFunction() {
    if (fctIndex_ < functionToCallArray_.length) {
      functionToCallArray_[fctIndex_++]();
    }
  }

  function onAnswerCallback(parameters) {
    var expectation = expectedAnswersArray_[answerCallbackIndex_];
    if (!expectation || expectation.index_ !== answerCallbackIndex_) {
      logErrorFunction('->UNEXPECTED answer at position ' + answerCallbackIndex_ + '\n' + parameters.toJSON());
      stopFunction();
      return;
    }
    ++answerCallbackIndex_;
    expectation.fct_.call(expectation, parameters);
    if (expectation.callNext_) {
      callNextFunction();
    }
  }

  function getAnswerExpectationCallback(expected) {
    return function(received) {
      if (ignoreAnswers || expected.isEqualTo(received)) {
        this.done_ = true;
        logFunction('->answer received for ' + getCommandDescription.call(this) + '\n' + received.toJSON() + '\n');
      } else {
        this.bad_ = true;
        logErrorFunction('->UNEXPECTED answer received for ' + getCommandDescription.call(this) + '\n' +
            '  ->expected:\n' + expected.toJSON() + '\n' + '  ->received:\n' + received.toJSON() + '\n');
        if (isEcma) {
          zemEcmaWrapper.setExpectationError();
        }
      }
      expectationMet();
    };
  }

  function getOnTerminateCallback(command, version, guid) {
    ++expectationCounter;
    var termination = { command_: command, version_: version, guid_: guid, done_: false };
    expectedCommandTerminationArray_.push(termination);
    return function() {
      termination.done_ = true;
      logFunction('->command terminated: ' + getCommandDescription.call(termination) + '\n');
      expectationMet();
    };
  }

  if (isEcma && typeof zemEcmaWrapper !== 'undefined') {
    if (zemEcmaWrapper.CLIENT_POOL !== undefined) clientPoolName = zemEcmaWrapper.CLIENT_POOL;
    if (zemEcmaWrapper.SERVER_POOL !== undefined) serverPoolName = zemEcmaWrapper.SERVER_POOL;
    if (zemEcmaWrapper.SELECT_TIMEOUT !== undefined) selectTimeOut = zemEcmaWrapper.SELECT_TIMEOUT;
    if (zemEcmaWrapper.IDENTIFIER !== undefined) serverIdentifier = zemEcmaWrapper.IDENTIFIER;
  }

  if (isEcma) {
    logFunction('Create client node from pool ' + clientPoolName);
    try {
      applicationNode = ZEM.getPool(clientPoolName).createNode({ replayMode: true });
    } catch (e) {
      logErrorFunction(e.message);
      stopFunction();
      return;
    }
    ignoreAnswers = zemEcmaWrapper.ignoreAnswers;
  } else {
    var options = {
      replayMode: true,
      onError: function(message) {
        logFunction('ZEM onError: ' + message);
      }
    };
    if (/^[0-9]+$/.test(String(hypervisorUrl))) {
      options.webSocketPort = Number(hypervisorUrl);
    } else {
      options.hypervisorUrl = hypervisorUrl;
    }
    applicationNode = ZEM.getPool(clientPoolName).createNode(options);
    var karmaArgs = window.__karma__.config.args || [];
    ignoreAnswers = karmaArgs[2] ? Number(karmaArgs[2]) : 0;
  }

  logFunction('Select node from pool ' + serverPoolName);
  var criterion = serverIdentifier === undefined ? HX.Criterion.timeout(selectTimeOut) :
      HX.Criterion.identifier(serverIdentifier).withTimeout(selectTimeOut);
  nodeId = applicationNode.select(serverPoolName, criterion);
  if (isEcma) {
    while (nodeId.getStatus() === HX.Status.pending) {
    }
    if (nodeId.getStatus() === HX.Status.disconnected) {
      logErrorFunction('HX.Status.disconnected');
      zemEcmaWrapper.disconnected = 1;
      stopFunction();
    }
    logFunction(nodeId.getStatus() === HX.Status.connected ? 'HX.Status.connected' : 'HX.Status.disconnected');
  } else {
    nodeId.onStatusChange(function(targetNodeId, pool) {
      var status = targetNodeId.getStatus();
      if (status === HX.Status.disconnected) logFunction('HX.Status.disconnected ' + pool);
      else if (status === HX.Status.connected) logFunction('HX.Status.connected ' + pool);
      else logFunction('HX.Status.pending ' + pool);
    });
  }

)JS";

}  // namespace ZEM
