// The firmware's queue of numbered items (queue.h): what loop() sends is
// always a run of consecutive numbers, whatever the interrupt had to drop.
#include "queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Takes a frame of at most `most` items from the queue as loop() does,
// checking each slot holds the number the frame gives it: the numbers sent.
std::vector<uint32_t> send(queue &q, uint16_t most, std::vector<uint32_t> *slots_numbers)
{
    std::vector<uint32_t> sent;
    uint16_t ready = queue_ready(q, most);
    for (uint16_t i = 0; i < ready; ++i) {
        EXPECT_EQ((*slots_numbers)[queue_slot(q, i)], q.tail_number + i) << "slot " << queue_slot(q, i);
        sent.push_back(q.tail_number + i);
    }
    queue_release(q, ready);
    return sent;
}

TEST(firmware_queue, a_full_queue_drops_and_skips_the_numbers)
{
    queue q;
    queue_reset(q, 4);
    std::vector<uint32_t> numbers(4);
    for (uint32_t n = 0; n < 6; ++n) {
        uint16_t slot = queue_claim(q, n);
        if (n < 4)
            numbers.at(slot) = n;
        else
            EXPECT_EQ(slot, QUEUE_NO_SLOT) << n;
    }
    EXPECT_EQ(q.dropped, 2u);
    EXPECT_EQ(send(q, 3, &numbers), (std::vector<uint32_t>{0, 1, 2}));
    numbers.at(queue_claim(q, 6)) = 6;
    numbers.at(queue_claim(q, 7)) = 7;
    // Up to the gap, then across it.
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{3}));
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{}));
}

TEST(firmware_queue, a_second_gap_waits_for_the_first_to_be_crossed)
{
    queue q;
    queue_reset(q, 2);
    std::vector<uint32_t> numbers(2);
    numbers.at(queue_claim(q, 0)) = 0;
    numbers.at(queue_claim(q, 1)) = 1;
    EXPECT_EQ(queue_claim(q, 2), QUEUE_NO_SLOT);
    EXPECT_EQ(send(q, 1, &numbers), (std::vector<uint32_t>{0}));
    numbers.at(queue_claim(q, 3)) = 3;  // the gap: 2 is missing
    EXPECT_EQ(queue_claim(q, 4), QUEUE_NO_SLOT);
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{1}));
    // Room again, but the gap before 3 is still held: 5 would need a second.
    EXPECT_EQ(queue_claim(q, 5), QUEUE_NO_SLOT);
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{3}));
    numbers.at(queue_claim(q, 6)) = 6;
    EXPECT_EQ(send(q, 64, &numbers), (std::vector<uint32_t>{6}));
    EXPECT_EQ(q.dropped, 3u);
}

// Interrupts and loop() in random turns: every item is either sent once, in
// order, under its own number, or counted as dropped.
TEST(firmware_queue, every_item_is_sent_in_order_or_counted)
{
    for (uint16_t capacity : {1, 3, 64, 1024}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::mt19937 random(capacity);
        queue q;
        queue_reset(q, capacity);
        std::vector<uint32_t> numbers(capacity);
        std::vector<uint32_t> sent;
        uint32_t next = 0;
        for (int turn = 0; turn < 20000; ++turn) {
            // Mostly more taken than sent, in small frames, so that the queue
            // fills and drops; now and then drained in large ones.
            if (random() % 4 != 0) {
                uint16_t slot = queue_claim(q, next);
                if (slot != QUEUE_NO_SLOT)
                    numbers.at(slot) = next;
                ++next;
            } else {
                for (uint32_t n : send(q, uint16_t(1 + random() % (turn % 5000 < 4000 ? 3 : 64)), &numbers))
                    sent.push_back(n);
            }
        }
        for (std::vector<uint32_t> more; !(more = send(q, 64, &numbers)).empty();)
            sent.insert(sent.end(), more.begin(), more.end());
        for (size_t i = 1; i < sent.size(); ++i)
            ASSERT_GT(sent[i], sent[i - 1]) << i;
        EXPECT_EQ(sent.size() + q.dropped, next);
        EXPECT_GT(q.dropped, 0u);
    }
}

}  // namespace
